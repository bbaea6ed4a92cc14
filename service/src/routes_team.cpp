// Routes of the team API: the current user, workspaces and their people,
// holidays, DST and working hours.
#include "http_util.h"
#include "routes.h"
#include "team_records.h"

namespace quorlan::service {
namespace {

// What a team handler works on: one snapshot of the team, the caller's person
// in it and, for workspace paths, the workspace (404 when the caller is not in it).
struct Scope {
  std::shared_ptr<const Team> team;
  size_t person = 0;
  const Workspace* ws = nullptr;
};

std::optional<Scope> scope(RouteEnv& env, Ctx& c, bool with_workspace) {
  Scope s{env.team(), 0, nullptr};
  auto person = s.team->person_of_account(c.caller.account);
  if (!person) {
    send_error(c.res, 401, "Invalid or expired access token");
    return std::nullopt;
  }
  s.person = *person;
  if (with_workspace) {
    s.ws = s.team->find_workspace(s.person, c.params.at(0));
    if (!s.ws) {
      send_error(c.res, 404, "Workspace not found");
      return std::nullopt;
    }
  }
  return s;
}

}  // namespace

void add_team_routes(Router& router, RouteEnv& env) {
  auto today = [&env] { return local_day(env.runtime.clock(), env.runtime.zone); };
  router.add_authenticated("GET", "/api/users/me/", [&env](Ctx& c) {
    if (auto s = scope(env, c, false))
      send_json(c.res, 200, records::current_user(*s->team, s->person));
  });
  router.add_authenticated("GET", "/api/workspace/:ws/users/", [&env, today](Ctx& c) {
    if (auto s = scope(env, c, true)) {
      Json users = records::workspace_users(*s->team, *s->ws, s->person, today(), env.origin);
      for (auto& u : users["users"])
        for (const char* picture : {"avatar_url", "image_32"})
          if (auto it = u.find(picture); it != u.end() && it->is_string())
            *it = sealed_avatar_url(env, it->get<std::string>());
      send_json(c.res, 200, users);
    }
  });
  router.add_authenticated("GET", "/api/holidays/:ws/", [&env, today](Ctx& c) {
    if (auto s = scope(env, c, true))
      send_json(c.res, 200, records::holidays(*s->team, *s->ws, today()));
  });
  router.add_authenticated("GET", "/api/dst/:ws/transitions/", [&env](Ctx& c) {
    if (auto s = scope(env, c, true))
      send_json(c.res, 200, records::dst(*s->team, *s->ws, env.runtime.clock()));
  });
  router.add_authenticated("GET", "/api/working-hours/:ws/timezones/", [&env](Ctx& c) {
    if (auto s = scope(env, c, true)) send_json(c.res, 200, s->ws->timezone_working_hours);
  });
  router.add_authenticated("GET", "/api/working-hours/:ws/users/", [&env](Ctx& c) {
    if (auto s = scope(env, c, true)) send_json(c.res, 200, records::user_working_hours(*s->ws));
  });
}

}  // namespace quorlan::service
