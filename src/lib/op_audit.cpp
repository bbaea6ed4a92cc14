/*
 * Compares the ops a permission table grants with those the plugins list, and reports the grants
 * left over. log_unserved_ops gets its list from unserved_ops and adds no filtering of its own.
 */
#include "lib/op_audit.h"

#include <set>

namespace quorlan::app {

std::vector<std::string> unserved_ops(const shell::PermissionTable& table,
                                      const std::vector<const shell::Plugin*>& plugins) {
  std::set<std::string, std::less<>> served;
  for (const shell::Plugin* plugin : plugins) {
    // ops() returns a fresh vector, so its strings can be moved into the set; an op listed by two
    // plugins is kept once.
    for (auto& op : plugin->ops()) served.insert(std::move(op));
  }
  std::vector<std::string> unserved;
  for (const auto& op : table.ops()) {  // ascending: the table is a sorted set
    // "command.<name>" grants a native command through "command.invoke"; it is no op.
    const bool command_grant = op.starts_with("command.") && op != "command.invoke";
    // With "app.name" served, grants of "app.name", "command.get_platform" and "tray.new" leave
    // just "tray.new".
    if (served.count(op) == 0 && !command_grant) unserved.push_back(op);
  }
  return unserved;
}

void log_unserved_ops(std::ostream& out, const shell::PermissionTable& table,
                      const std::vector<const shell::Plugin*>& plugins) {
  const auto unserved = unserved_ops(table, plugins);
  if (unserved.empty()) return;
  out << "quorlan: window \"" << table.window() << "\" is granted " << unserved.size()
      << " op(s) that no plugin serves:";
  for (const auto& op : unserved) out << ' ' << op;
  out << std::endl;
}

}  // namespace quorlan::app
