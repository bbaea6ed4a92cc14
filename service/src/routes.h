#pragma once
// The route files of the service, one per area. Each adds its routes to the
// router; handlers reach the service's parts through RouteEnv.

#include <functional>
#include <memory>
#include <string>

#include "auth.h"
#include "client_address.h"  // client_key(): whom rate limits count a request under
#include "mail_queue.h"
#include "mailer.h"
#include "options.h"
#include "rate_limit.h"
#include "recorder.h"
#include "router.h"
#include "seed.h"

namespace quorlan::service {

class Store;

struct Runtime {
  Clock clock = [] { return std::chrono::system_clock::now(); };
  std::string zone;                // the zone "today" is reckoned in; machine_zone() when empty
  std::shared_ptr<Mailer> mailer;  // sends approval codes; none without a mail server
};

struct RouteEnv {
  const Options& options;
  const Runtime& runtime;
  // The team as it stands now (a snapshot that stays valid while held).
  std::function<std::shared_ptr<const Team>()> team;
  AuthStore& auth;
  Recorder& recorder;
  // The origin written into absolute links; known once the port is bound.
  const std::string& origin;
  // Posts of the device-approval page and of the error sink, by client address.
  RateLimiter& approval_posts;
  RateLimiter& sink_posts;
  // Mails approval codes; null when the service has no mail server.
  MailQueue* mail;
  // Keeps usage events.
  Store& store;
};

// A person's name as pages show it.
std::string person_name(const Person& p);

// Logs a mail that could not be sent and records the outcome of every one.
void report_approval_mail(Recorder& recorder, AccountId account, const Status& sent);

void add_auth_routes(Router& router, RouteEnv& env);
void add_team_routes(Router& router, RouteEnv& env);
void add_update_routes(Router& router, RouteEnv& env);
void add_website_routes(Router& router, RouteEnv& env);
void add_device_approval_routes(Router& router, RouteEnv& env);
void add_error_sink_routes(Router& router, RouteEnv& env);

}  // namespace quorlan::service
