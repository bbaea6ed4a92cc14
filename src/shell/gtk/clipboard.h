// The system clipboard through GTK: the CLIPBOARD selection that "copy" and "paste" use.
#pragma once

#include <string_view>

#include "common/result.h"

namespace quorlan::shell::gtk {

// Makes this process the owner of CLIPBOARD with `text` (UTF-8) as its content. On X11 the
// text stays pasteable while the process runs. Main thread only.
Status copy_to_clipboard(std::string_view text);

}  // namespace quorlan::shell::gtk
