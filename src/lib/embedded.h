// Tables generated at build time by tools/quorlan-embed; each executable links
// the page it serves.
#pragma once

#include "shell/assets.h"

namespace quorlan::assets {
const shell::AssetTable& page();
const shell::AssetTable& icons();
}  // namespace quorlan::assets
