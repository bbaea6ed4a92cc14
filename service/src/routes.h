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
#include "team.h"
#include "web_auth.h"

namespace quorlan::service {

class Store;

struct Runtime {
  Clock clock = [] { return std::chrono::system_clock::now(); };
  std::string zone;                // the zone "today" is reckoned in; machine_zone() when empty
  std::shared_ptr<Mailer> mailer;  // sends sign-in links; none without a mail server
};

struct RouteEnv {
  const Options& options;
  const Runtime& runtime;
  // The team as it stands now (a snapshot that stays valid while held).
  std::function<std::shared_ptr<const Team>()> team;
  AuthStore& auth;
  WebAuth& web;
  Recorder& recorder;
  // The origin written into absolute links; known once the port is bound.
  const std::string& origin;
  // Posts of the website's forms and of the error sink, by client address.
  RateLimiter& approval_posts;
  RateLimiter& sink_posts;
  // Mails sign-in links; null when the service has no mail server.
  MailQueue* mail;
  // Keeps usage events.
  Store& store;
};

// An avatar address of this service with its seal added (see routes_website.cpp);
// other addresses unchanged.
std::string sealed_avatar_url(RouteEnv& env, const std::string& url);

// A person's name as pages show it.
std::string person_name(const Person& p);

// Logs a mail that could not be sent and records the outcome of every one.
void report_sign_in_mail(Recorder& recorder, AccountId account, const Status& sent);

// The person signed in in this browser (by the session cookie), if any.
struct BrowserUser {
  AccountId account = 0;
  size_t person = 0;
  std::shared_ptr<const Team> team;
};
std::optional<BrowserUser> browser_user(RouteEnv& env, const httplib::Request& req);
// Sends the browser to the sign-in page, which brings it back to `next`.
void send_to_sign_in(Ctx& c, const std::string& next);
// Whether a form post comes from this site's own pages; a cross-site post
// (a form on another site aimed at ours) gets 403.
bool same_site_post(Ctx& c);
// same_site_post(), then the per-address limit of form posts (429 beyond it).
bool accept_form_post(RouteEnv& env, Ctx& c);
// The sign-out button that pages of a signed-in person carry.
std::string sign_out_form();

void add_auth_routes(Router& router, RouteEnv& env);
void add_team_routes(Router& router, RouteEnv& env);
void add_update_routes(Router& router, RouteEnv& env);
void add_website_routes(Router& router, RouteEnv& env);
void add_device_approval_routes(Router& router, RouteEnv& env);
void add_sign_in_routes(Router& router, RouteEnv& env);
void add_error_sink_routes(Router& router, RouteEnv& env);

}  // namespace quorlan::service
