// The machine's time zone, followed for the pages. A backend's watch says when the zone may
// have changed; the application names the zone (its hook); a name other than the last one
// reaches every page as kZoneEvent {"zone": name}. The watch may say so often and twice for
// one change: only a change of the name is announced.
#pragma once

#include <string>
#include <utility>

#include "shell/app.h"
#include "shell/shell.h"

namespace quorlan::shell {

class ZoneFollower {
 public:
  // `zone` answers the machine's zone name, "" when it cannot tell; it runs on the main loop
  // at each check, so it must be cheap when nothing changed.
  ZoneFollower(Shell& shell, MachineZoneHook zone) : shell_(shell), zone_(std::move(zone)) {}

  // Reads the zone the pages start with; announces nothing (a page asks at its start).
  void start() { last_ = zone_ ? zone_() : std::string(); }
  // Reads the zone again; announces it when its name differs from the last one read. An
  // empty name is not announced and does not count as the last one.
  void maybe_changed();

  const std::string& last() const { return last_; }

 private:
  Shell& shell_;
  MachineZoneHook zone_;
  std::string last_;
};

}  // namespace quorlan::shell
