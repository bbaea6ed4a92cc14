// Routes of the sign-in API: approval codes, token refresh and usage events.
#include <httplib.h>

#include "http_util.h"
#include "routes.h"
#include "store.h"

namespace quorlan::service {
namespace {

// Sign-in bodies are JSON only: a form on another site cannot send that type
// without the browser asking first (a CORS preflight), so it cannot post here.
bool json_request(Ctx& c) {
  std::string type = c.req.get_header_value("Content-Type");
  // Parameters after ';' are cut off, and without a ';' the whole value is kept.
  // "Application/JSON; charset=utf-8" becomes "application/json" after the trimming and
  // lower-casing below.
  std::string media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  for (char& ch : media) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (media == "application/json") return true;
  send_error(c.res, 415, "The body must be application/json");
  return false;
}

}  // namespace

void add_auth_routes(Router& router, RouteEnv& env) {
  router.add("POST", "/api/auth/device-approval/verify/", [&env](Ctx& c) {
    if (!json_request(c)) return;
    auto body = json_object_body(c);
    if (!body) return;
    auto code = text_member(c, *body, "approval_code", 64);
    if (!code) return;
    // The client's key goes along with the code, so the store can tell who is trying; a 429 among
    // its errors gets a Retry-After header below.
    auto tokens = env.auth.verify_code(*code, client_key(c.req));
    if (!tokens) {
      // No account is known for a refused code, so the record carries the status instead of a
      // user.
      env.recorder.record(
          Json{{"kind", "approval"}, {"ok", false}, {"status", auth_status(tokens.error())}});
      if (auth_status(tokens.error()) == 429) c.res.set_header("Retry-After", "60");
      return send_error(c.res, auth_status(tokens.error()), tokens.error().message);
    }
    // Only the account is recorded; the tokens go into the answer and not into the record.
    env.recorder.record(Json{{"kind", "approval"}, {"ok", true}, {"user", tokens->account}});
    send_json(c.res, 200,
              Json{{"access_token", tokens->access_token},
                   {"refresh_token", tokens->refresh_token},
                   {"expires_at", format_utc(tokens->session_expires_at)},
                   {"access_expires_at", format_utc(tokens->access_expires_at)},
                   {"token_type", "Bearer"}});
  });
  router.add("POST", "/api/auth/token/refresh/", [&env](Ctx& c) {
    if (!json_request(c)) return;
    auto body = json_object_body(c);
    if (!body) return;
    auto refresh = text_member(c, *body, "refresh");
    if (!refresh) return;
    auto tokens = env.auth.refresh(*refresh);
    if (!tokens) {
      env.recorder.record(Json{{"kind", "refresh"}, {"ok", false}});
      return send_error(c.res, auth_status(tokens.error()), tokens.error().message);
    }
    env.recorder.record(Json{{"kind", "refresh"}, {"ok", true}, {"user", tokens->account}});
    // The members are named "access" and "refresh" here, but "access_token" and "refresh_token" in
    // the verify answer. Clients read these names, so the two answers cannot be unified without
    // changing the clients. The refresh token returned is the one in the new result, not the
    // request's own copy.
    send_json(c.res, 200,
              Json{{"access", tokens->access_token}, {"refresh", tokens->refresh_token}});
  });
  // This route leaves out json_request(): it needs an Authorization header, which a plain form on
  // another site cannot set. The account comes from the bearer token, so nothing in the body can
  // choose whom the event is counted for.
  router.add_authenticated("POST", "/api/auth/device-approval/track-event/", [&env](Ctx& c) {
    auto body = json_object_body(c);
    if (!body) return;
    auto name = text_member(c, *body, "event_name", 128);
    if (!name) return;
    if (name->empty()) return send_error(c.res, 400, "`event_name` must not be empty");
    // The recorder gets the event before the store does, so it has the event even when the store
    // fails and the client is told 500.
    env.recorder.keep(Json{{"kind", "event"}, {"event_name", *name}, {"user", c.caller.account}});
    if (auto kept = env.store.add_usage_event(c.caller.account, *name, env.runtime.clock()); !kept)
      return send_error(c.res, 500, "cannot keep the event: " + kept.error().message);
    send_json(c.res, 200, Json{{"status", "ok"}});
  });
}

}  // namespace quorlan::service
