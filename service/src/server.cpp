#include "server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <httplib.h>

#include "http_util.h"
#include "releases.h"
#include "router.h"
#include "routes.h"
#include "store.h"

namespace quorlan::service {

using httplib::Request;
using httplib::Response;

namespace {

// Whether a request announces a body (whose bytes follow its headers).
bool declares_body(const Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

}  // namespace

struct Service::Impl {
  std::unique_ptr<Router> router;
  std::unique_ptr<RouteEnv> env;
  // Per client address and minute; the overall ceilings are far higher.
  RateLimiter approval_posts{20, 2000};
  RateLimiter sink_posts{60, 3000};
  std::unique_ptr<MailQueue> mail;  // with a mail server only
};

Service::Service(Options options, Runtime runtime)
    : options_(std::move(options)), runtime_(std::move(runtime)), impl_(std::make_unique<Impl>()) {}

std::shared_ptr<const Team> Service::team() const {
  auto team = store_->team();
  if (team) return *team;
  std::cerr << "quorlan-service: " << team.error().message << std::endl;
  static const auto kEmpty = std::make_shared<const Team>();
  return kEmpty;
}

Service::~Service() { stop(); }

Result<std::unique_ptr<Service>> Service::create(Options options, Runtime runtime) {
  if (!runtime.clock) runtime.clock = [] { return std::chrono::system_clock::now(); };
  if (runtime.zone.empty()) runtime.zone = machine_zone();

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
    // The default file belongs to the build folder; an installed service may run without it.
    bool optional = options.holidays_file == default_holiday_file();
    if (!optional || std::filesystem::exists(options.holidays_file)) {
      auto have = (*store)->holiday_years();
      if (!have) return make_error("--data: " + have.error().message);
      auto data = load_holiday_data(options.holidays_file);
      if (!data) return make_error("--holidays: " + data.error().message);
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
  auto team = (*store)->team();
  if (!team) return make_error("--data: " + team.error().message);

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
    auth.fixed_code_account = *(*team)->people()[accounts.front()].account_id;
  }
  s->auth_ = std::make_unique<AuthStore>(auth, s->runtime_.clock, *s->store_);
  s->web_ = std::make_unique<WebAuth>(*s->store_, s->runtime_.clock);

  s->server_ =
      std::make_unique<httplib::SSLServer>(s->options_.cert.c_str(), s->options_.key.c_str());
  if (!s->server_->is_valid())
    return make_error("cannot load the TLS certificate " + s->options_.cert + " with the key " +
                      s->options_.key + " (not PEM, or they do not belong together)");
  s->install_routes();
  return s;
}

Result<int> Service::bind() {
  // Only SO_REUSEADDR: a second service must not share the port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (options_.port == 0) {
    int port = server_->bind_to_any_port(options_.bind);
    if (port <= 0)
      return make_error("cannot listen on " + options_.bind + " (address not available)");
    port_ = port;
  } else {
    if (!server_->bind_to_port(options_.bind, options_.port))
      return make_error("cannot listen on " + options_.bind + ":" + std::to_string(options_.port) +
                        " (port in use or address not available)");
    port_ = options_.port;
  }
  Options with_port = options_;
  with_port.port = port_;
  origin_ =
      options_.public_origin.empty() ? default_public_origin(with_port) : options_.public_origin;
  // `admin sign-in-link` writes its links for this origin.
  if (auto s = store_->set_setting("public_origin", origin_); !s)
    return make_error("--data: " + s.error().message);
  return port_;
}

void Service::serve() { server_->listen_after_bind(); }

void Service::start() {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    serve();
    *ended = true;
  });
  // Returns once the listener runs (or has already given up).
  while (!server_->is_running() && !*ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Service::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Service::install_routes() {
  impl_->router = std::make_unique<Router>(options_.allow_origins,
                                           [this](std::string_view token) -> std::optional<Caller> {
                                             auto account = auth_->authenticate(token);
                                             if (!account) return std::nullopt;
                                             auto person = team()->person_of_account(*account);
                                             if (!person) return std::nullopt;
                                             return Caller{*account, *person};
                                           });
  if (runtime_.mailer) {
    impl_->mail = std::make_unique<MailQueue>(
        runtime_.mailer, [recorder = recorder_.get()](AccountId account, const Status& sent) {
          report_sign_in_mail(*recorder, account, sent);
        });
  }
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

  const Router& router = *impl_->router;
  auto apply_cors = [&router](const Request& req, Response& res) { router.apply_cors(req, res); };

  // Everything without a body is answered before httplib routes; requests with a
  // body go on to the POST handler once the body is read (within --max-body).
  server_->set_pre_routing_handler([&router, apply_cors](const Request& req, Response& res) {
    if (req.path.size() > 2048) {
      res.set_header("Connection", "close");
      send_error(res, 414, status_text(414));
      apply_cors(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    auto route = router.resolve(req, res);
    if (route && req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    if (route) router.run(*route, req, res);
    // Any body this answer leaves unread must not be taken for the next request.
    if (declares_body(req)) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Post("/.*", [&router](const Request& req, Response& res) {
    res.headers.clear();
    router.dispatch(req, res);
  });
  server_->set_error_handler(
      httplib::Server::HandlerWithResponse([apply_cors](const Request& req, Response& res) {
        if (res.body.empty()) send_error(res, res.status, status_text(res.status));
        apply_cors(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_->set_exception_handler(
      [apply_cors](const Request& req, Response& res, std::exception_ptr ep) {
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          std::cerr << "quorlan-service: " << req.method << " " << req.path << ": " << e.what()
                    << std::endl;
        } catch (...) {
          std::cerr << "quorlan-service: " << req.method << " " << req.path << ": unknown failure"
                    << std::endl;
        }
        res.headers.clear();
        send_error(res, 500, status_text(500));
        apply_cors(req, res);
      });
  server_->set_logger([this](const Request& req, const Response& res) {
    recorder_->record(Json{
        {"kind", "request"}, {"method", req.method}, {"path", req.path}, {"status", res.status}});
  });
  server_->set_payload_max_length(options_.max_body);
  int threads = options_.threads;
  server_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
}

}  // namespace quorlan::service
