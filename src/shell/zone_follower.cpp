/*
 * Compares the hook's answer with the stored name before emitting; without a hook, nothing
 * happens.
 */
#include "shell/zone_follower.h"

namespace quorlan::shell {

void ZoneFollower::maybe_changed() {
  if (!zone_) return;
  std::string zone = zone_();
  if (zone.empty() || zone == last_) return;
  last_ = std::move(zone);
  shell_.emit(kZoneEvent, {{"zone", last_}});
}

}  // namespace quorlan::shell
