// Routes of the error-report sink.
#include <httplib.h>

#include "http_util.h"
#include "routes.h"

#include "envelope.h"

namespace quorlan::service {

void add_error_sink_routes(Router& router, RouteEnv& env) {
  router.add("POST", "/api/:project/envelope/", [&env](Ctx& c) {
    // The limit comes before the key check and the parsing, so posts with a wrong key or a broken
    // body count against it as well.
    if (!env.sink_posts.allow(client_key(c.req), env.runtime.clock())) {
      c.res.set_header("Retry-After", "60");
      return send_error(c.res, 429, "Too many error reports. Please wait a minute.");
    }
    std::string key = auth_header_key(c.req.get_header_value("X-Sentry-Auth"));
    // The key may come in the query instead; the header wins when both are given.
    if (key.empty()) key = c.req.get_param_value("sentry_key");
    // An empty configured key accepts nothing, not an empty key.
    if (env.options.sentry_key.empty() || !same_secret(key, env.options.sentry_key))
      return send_error(c.res, 401, "Missing or unknown sentry_key");
    auto envelope = parse_envelope(c.req.body);
    if (!envelope) return send_error(c.res, 400, envelope.error().message);
    // `params[0]` is the ":project" segment as sent, "7" for "/api/7/envelope/". Only this summary
    // of the envelope is kept, not its body.
    env.recorder.keep(Json{{"kind", "envelope"},
                           {"project", c.params[0]},
                           {"event_id", envelope->event_id},
                           {"level", envelope->level},
                           {"message", envelope->message},
                           {"items", envelope->item_types}});
    send_json(c.res, 200, Json{{"id", envelope->event_id}});
  });
}

}  // namespace quorlan::service
