// The embedded page's files served to WebKit under quorlan://app/.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace quorlan::shell::gtk {

// Answers one quorlan:// request from `assets` (null: every file is missing):
// the file with its type, 404 when there is none, 500 when it is damaged;
// every answer carries `content_security_policy` when it is not empty.
void serve_app_asset(WebKitURISchemeRequest* request, const AssetTable* assets,
                     const std::string& content_security_policy);

}  // namespace quorlan::shell::gtk
