// Grants that serve nothing: ops a window's permission table allows although
// no plugin answers them. Today such a grant is harmless, but a plugin added
// later would silently widen what the page may do, so start-up names them
// and a test keeps the list equal to a written expectation.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace quorlan::app {

// The ops `table` grants that none of `plugins` serves, in ascending order.
// Grants of native commands by name ("command.get_platform") are not ops and
// are left out.
std::vector<std::string> unserved_ops(const shell::PermissionTable& table,
                                      const std::vector<const shell::Plugin*>& plugins);

// Writes one line naming the unserved ops of `table`, or nothing when there are none.
void log_unserved_ops(std::ostream& out, const shell::PermissionTable& table,
                      const std::vector<const shell::Plugin*>& plugins);

}  // namespace quorlan::app
