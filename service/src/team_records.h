#pragma once
// The team API's answers, built from one snapshot of the team for the day
// `today` (or the instant `now`) and the service's `origin`.

#include <string>

#include "dates.h"
#include "team.h"

namespace quorlan::service::records {

// /api/users/me/: the person's account and workspaces.
Json current_user(const Team& team, size_t person);
// The workspace's users, its favourites and the caller's member id.
Json workspace_users(const Team& team, const Workspace& ws, size_t person, Day today,
                     const std::string& origin);
// One user as a workspace lists them, under their member id.
Json user_record(const Person& p, const Json& id, Day today, const std::string& origin);
// Holiday groups of the countries of the workspace's people, this year and
// next: from the document's rule calendars, and from the dated records for the
// countries without one.
Json holidays(const Team& team, const Workspace& ws, Day today);
// {"timezone_transitions": {zone: [...]}} for the zones of the workspace's people.
Json dst(const Team& team, const Workspace& ws, TimePoint now);
// One DST transition as the service sends it.
Json transition_record(const DstTransition& t);
// Each member's own working hours, under their member id.
Json user_working_hours(const Workspace& ws);

}  // namespace quorlan::service::records
