/*
 * Brings the HTTPS service up from its options and answers requests until it is stopped. create()
 * prepares the store, team, recorder and sign-in state, then the server and its routes, and gives
 * an error at the first step that fails. bind() comes next because it fixes the port and the
 * origin used in links; serve() or start() then handles requests, and stop() ends that. The server
 * calls back into Impl, which passes requests to the router and turns exceptions into 500 answers.
 * Handlers reach the shared parts through one RouteEnv.
 */
#include "server.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <httplib.h>

#include "http_server.h"
#include "http_util.h"
#include "releases.h"
#include "router.h"
#include "routes.h"
#include "store.h"

namespace quorlan::service {

using httplib::Request;
using httplib::Response;

// The server gets a reference to this object while router, env and recorder are still null.
// install_routes() fills them in, and the callbacks use them unchecked, so it has to finish before
// a request arrives.
struct Service::Impl : HttpApp {
  std::unique_ptr<Router> router;
  std::unique_ptr<RouteEnv> env;
  Recorder* recorder = nullptr;
  // Per client address and minute; the overall ceilings are far higher.
  RateLimiter approval_posts{20, 2000};
  // The 61st post of one address within a minute is over its limit. 50 addresses posting 60 each
  // reach the 3000 ceiling, after which posts from other addresses are over the limit too.
  RateLimiter sink_posts{60, 3000};
  std::unique_ptr<MailQueue> mail;  // with a mail server only

  // Everything without a body is answered from its head; a POST to a route
  // has its body read (within --max-body) and is answered by answer().
  bool head(const Request& req, Response& res) override {
    // No route means resolve() has already written the 404, 405 or preflight answer, so returning
    // false is enough.
    auto route = router->resolve(req, res);
    // The match is dropped here; answer() resolves the path again once the body is there.
    if (route && req.method == "POST") return true;
    if (route) guarded(req, res, [&] { router->run(*route, req, res); });
    return false;
  }
  void answer(const Request& req, Response& res) override {
    guarded(req, res, [&] { router->dispatch(req, res); });
  }
  // The status is already set in `res` on entry. These answers don't pass through the router, so
  // the CORS headers are added here.
  void refused(const Request& req, Response& res) override {
    send_error(res, res.status, status_text(res.status));
    router->apply_cors(req, res);
  }
  void log(const Request& req, const Response& res) override {
    recorder->record(Json{{"kind", "request"},
                          {"method", req.method},
                          {"path", req.path},
                          {"status", res.status},
                          {"client", req.remote_addr}});
  }

 private:
  template <typename F>
  void guarded(const Request& req, Response& res, F&& run) {
    try {
      run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "quorlan-service: " << req.method << " " << req.path << ": " << e.what()
                << std::endl;
    } catch (...) {
      std::cerr << "quorlan-service: " << req.method << " " << req.path << ": unknown failure"
                << std::endl;
    }
    // Starts from a blank response so that nothing a handler wrote before throwing reaches the
    // client. That also loses the CORS headers, hence apply_cors() again.
    res = Response();
    send_error(res, 500, status_text(500));
    router->apply_cors(req, res);
  }
};

Service::Service(Options options, Runtime runtime)
    : options_(std::move(options)), runtime_(std::move(runtime)), impl_(std::make_unique<Impl>()) {}

// Gives an empty team instead of null when the store can't be read, so callers may use the result
// without a check. The failure shows only on stderr.
std::shared_ptr<const Team> Service::team() const {
  auto team = store_->team();
  if (team) return *team;
  std::cerr << "quorlan-service: " << team.error().message << std::endl;
  static const auto kEmpty = std::make_shared<const Team>();
  return kEmpty;
}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
Service::~Service() { stop(); }

Result<std::unique_ptr<Service>> Service::create(Options options, Runtime runtime) {
  if (!runtime.clock) runtime.clock = [] { return std::chrono::system_clock::now(); };
  if (runtime.zone.empty()) runtime.zone = machine_zone();

  // Opens both files just to name the flag at fault; the server gets the paths further down.
  for (const auto& [flag, path] :
       {std::pair{"--cert", options.cert}, std::pair{"--key", options.key}}) {
    std::ifstream probe(path);
    if (!probe)
      return make_error(std::string(flag) + ": cannot read " + path + ": " + std::strerror(errno));
  }
  if (!options.release_dir.empty() && !std::filesystem::is_directory(options.release_dir))
    return make_error("--release-dir: " + options.release_dir + " is not a folder");

  std::string data = options.data.empty() ? Store::default_path() : options.data;
  auto store = Store::open(data);
  if (!store) return make_error("--data: " + store.error().message);
  for (const auto& line : (*store)->narrowed())
    std::cerr << "quorlan-service: store was readable by others: " << line << std::endl;
  // Only an empty store is seeded, so the flags can stay set across restarts without touching
  // existing data. With both given, the built-in team wins.
  if (options.seed_demo || !options.seed_file.empty()) {
    auto empty = (*store)->empty();
    if (!empty) return make_error("--data: " + empty.error().message);
    if (*empty) {
      std::string seed_text;
      if (options.seed_demo) {
        seed_text = std::string(embedded_seed());
      } else {
        auto text = read_file(options.seed_file);
        if (!text) return make_error("--seed: " + text.error().message);
        seed_text = std::move(*text);
      }
      if (auto s = (*store)->import_team(seed_text); !s.ok())
        return make_error((options.seed_demo ? "built-in seed: " : options.seed_file + ": ") +
                          s.error().message);
    }
  }
  if (!options.holidays_file.empty()) {
    // Without the default file the service still runs, and says so.
    bool optional = options.holidays_file == default_holiday_file();
    // Only a missing default file is excused. A missing file under another name, or a default file
    // that exists but can't be loaded, stops the start.
    if (optional && !std::filesystem::exists(options.holidays_file)) {
      std::cerr << "quorlan-service: no holiday data at " << options.holidays_file
                << ": no holidays are imported (--holidays FILE names the data, --holidays \"\" "
                   "turns this off)"
                << std::endl;
    } else {
      auto have = (*store)->holiday_years();
      if (!have) return make_error("--data: " + have.error().message);
      auto data = load_holiday_data(options.holidays_file);
      if (!data) return make_error("--holidays: " + data.error().message);
      // Years the store already has are left alone: with 2024 and 2025 stored and a file for 2025
      // and 2026, only 2026 is imported.
      std::vector<int> lacking;
      for (int year : data->years)
        if (std::find(have->begin(), have->end(), year) == have->end()) lacking.push_back(year);
      if (!lacking.empty()) {
        auto records = records_of_years(*data, lacking);
        if (!records) return make_error("--holidays: " + records.error().message);
        if (auto s = (*store)->import_holidays(lacking, *records); !s)
          return make_error("--data: " + s.error().message);
      }
    }
  }
  // Read after seeding and import so that it includes both. An unreadable team stops the start
  // here, whereas Service::team() would later put an empty one in its place.
  auto team = (*store)->team();
  if (!team) return make_error("--data: " + team.error().message);

  // Has to come before `options` and `runtime` are moved away below; from there on, s->options_
  // and s->runtime_ are used.
  auto recorder = Recorder::open(options.log_path, runtime.clock);
  if (!recorder) return make_error("--log: " + recorder.error().message);

  std::unique_ptr<Service> s(new Service(std::move(options), std::move(runtime)));
  s->store_ = std::move(*store);
  s->recorder_ = std::move(*recorder);
  AuthSettings auth;
  auth.access_ttl = s->options_.access_ttl;
  auth.session_ttl = s->options_.session_ttl;
  auth.code_ttl = s->options_.code_ttl;
  auth.max_failed_codes_per_minute = s->options_.max_failed_codes;
  if (!s->options_.approval_code.empty()) {
    auto accounts = (*team)->accounts();
    if (accounts.empty()) return make_error("--approval-code: the store has no account to sign in");
    auth.fixed_code = s->options_.approval_code;
    // accounts() holds positions in people(), not account ids: if it starts with 2, the code
    // belongs to the account_id of people()[2].
    auth.fixed_code_account = *(*team)->people()[accounts.front()].account_id;
  }
  s->auth_ = std::make_unique<AuthStore>(auth, s->runtime_.clock, *s->store_);
  s->web_ = std::make_unique<WebAuth>(*s->store_, s->runtime_.clock);

  HttpLimits limits;
  const Options& o = s->options_;
  limits.max_body = o.max_body;
  limits.max_header_bytes = o.max_header_bytes;
  limits.max_headers = o.max_headers;
  limits.header_timeout = o.header_timeout;
  limits.min_body_rate = o.min_body_rate;
  limits.keep_alive_timeout = o.keep_alive_timeout;
  limits.max_connections_per_address = o.max_connections_per_address;
  TrustedProxies proxies;
  for (const auto& network : o.trusted_proxies)
    if (auto added = proxies.add(network); !added)
      return make_error("--trusted-proxy: " + added.error().message);
  auto server = HttpServer::create(o.cert, o.key, limits, std::move(proxies), *s->impl_);
  if (!server) return std::move(server).error();
  s->server_ = std::move(*server);
  // Dereferences auth_, web_, recorder_ and store_, so it comes after all of them are set.
  s->install_routes();
  return s;
}

Result<int> Service::bind() {
  auto port = server_->bind(options_.bind, options_.port);
  if (!port) return std::move(port).error();
  port_ = *port;
  Options with_port = options_;
  with_port.port = port_;
  // RouteEnv refers to origin_ itself, so handlers built earlier see this value. It is set before
  // serving begins, as request threads read it without a lock. The port is the one the server
  // reported, not the one asked for.
  origin_ =
      options_.public_origin.empty() ? default_public_origin(with_port) : options_.public_origin;
  // `admin sign-in-link` writes its links for this origin.
  if (auto s = store_->set_setting("public_origin", origin_); !s)
    return make_error("--data: " + s.error().message);
  return port_;
}

void Service::serve() { server_->run(options_.threads); }

// Call it at most once before stop(): assigning over a running std::thread ends the process.
void Service::start() {
  // bind() already listens: connections wait in the backlog until the threads run.
  thread_ = std::thread([this] { serve(); });
}

// The server is told to stop first, since join() waits for serve() to return. The destructor calls
// this again after an explicit stop(), and joinable() is then false. server_ is null when create()
// fails before making the server.
void Service::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Service::install_routes() {
  impl_->router = std::make_unique<Router>(options_.allow_origins,
                                           [this](std::string_view token) -> std::optional<Caller> {
                                             // Runs for requests to authenticated routes, so a
                                             // valid token whose account no longer has a person in
                                             // the team is refused. The person position belongs to
                                             // this snapshot of the team; scope() in the team
                                             // routes looks it up again in its own.
                                             auto account = auth_->authenticate(token);
                                             if (!account) return std::nullopt;
                                             auto person = team()->person_of_account(*account);
                                             if (!person) return std::nullopt;
                                             return Caller{*account, *person};
                                           });
  if (runtime_.mailer) {
    // Created before the RouteEnv, which copies the bare pointer and keeps null without a mailer.
    // The callback holds a bare recorder pointer, so the recorder must outlive the queue.
    impl_->mail = std::make_unique<MailQueue>(
        runtime_.mailer, [recorder = recorder_.get()](AccountId account, const Status& sent) {
          report_sign_in_mail(*recorder, account, sent);
        });
  }
  // Handlers capture this object by reference, so it stays at one heap address for as long as the
  // router may run them.
  impl_->env = std::unique_ptr<RouteEnv>(
      new RouteEnv{options_, runtime_, [this] { return team(); }, *auth_, *web_, *recorder_,
                   origin_, impl_->approval_posts, impl_->sink_posts, impl_->mail.get(), *store_});
  Router& router_mut = *impl_->router;
  add_auth_routes(router_mut, *impl_->env);
  add_team_routes(router_mut, *impl_->env);
  add_update_routes(router_mut, *impl_->env);
  add_error_sink_routes(router_mut, *impl_->env);
  add_website_routes(router_mut, *impl_->env);
  add_device_approval_routes(router_mut, *impl_->env);
  add_sign_in_routes(router_mut, *impl_->env);

  // --- Test hooks (only with --test-hooks) ------------------------------------
  if (options_.test_hooks) {
    router_mut.add("GET", "/debug/events",
                   [this](Ctx& c) { send_json(c.res, 200, recorder_->events()); });
    router_mut.add("GET", "/debug/envelopes",
                   [this](Ctx& c) { send_json(c.res, 200, recorder_->envelopes()); });
  }

  // log() needs this pointer for the first request, which can't come before bind().
  impl_->recorder = recorder_.get();
}

}  // namespace quorlan::service
