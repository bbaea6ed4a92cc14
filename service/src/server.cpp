#include "server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

#include <httplib.h>
#include <openssl/crypto.h>

#include "envelope.h"
#include "html.h"
#include "releases.h"
#include "semver.h"

namespace quorlan::service {
namespace {

using httplib::Request;
using httplib::Response;

struct Ctx {
  const Request& req;
  Response& res;
  std::vector<std::string> params;
  AccountId account = 0;
  size_t person = 0;
};

using Handler = std::function<void(Ctx&)>;

struct Route {
  std::string method;
  std::vector<std::string> segments;  // ":name" marks a parameter
  bool authenticated = false;
  Handler handler;
};

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool match(const Route& r, const std::vector<std::string>& segs, std::vector<std::string>& params) {
  if (r.segments.size() != segs.size()) return false;
  params.clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (!r.segments[i].empty() && r.segments[i][0] == ':')
      params.push_back(segs[i]);
    else if (r.segments[i] != segs[i])
      return false;
  }
  return true;
}

void send_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_error(Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", message}});
}

void send_html(Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_header(
      "Content-Security-Policy",
      "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'");
  res.set_content(html_page(title, body), "text/html; charset=utf-8");
}

std::string status_text(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 401:
      return "Not authenticated";
    case 403:
      return "Forbidden";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request body too large";
    case 414:
      return "Request address too long";
    case 429:
      return "Too many requests";
    default:
      return status >= 500 ? "Internal server error" : "Request failed";
  }
}

// The JSON object of a request body, or a 400 answer.
std::optional<Json> json_object_body(Ctx& c) {
  Json body = Json::parse(c.req.body, nullptr, false);
  if (body.is_discarded()) {
    send_error(c.res, 400, "Request body is not valid JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    send_error(c.res, 400, "Request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// A required text member of a body, or a 400 answer.
std::optional<std::string> text_member(Ctx& c, const Json& body, const char* name,
                                       size_t max_size = 4096) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) {
    send_error(c.res, 400, std::string("`") + name + "` is required");
    return std::nullopt;
  }
  if (!it->is_string()) {
    send_error(c.res, 400, std::string("`") + name + "` must be a text");
    return std::nullopt;
  }
  if (it->get_ref<const std::string&>().size() > max_size) {
    send_error(c.res, 400, std::string("`") + name + "` is too long");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string bearer_token(const Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() < 7) return {};
  std::string scheme = h.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  if (scheme != "bearer ") return {};
  std::string token = h.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(0, 1);
  return token;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string initials(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == ' ') {
      start = true;
    } else if (start) {
      if (std::isalpha(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = false;
    }
    if (out.size() == 2) break;
  }
  return out.empty() ? "?" : out;
}

std::string avatar_svg(const std::string& name, const std::string& key) {
  static const char* kColors[] = {"#2f6fde", "#d9480f", "#2b8a3e", "#ae3ec9", "#1098ad", "#e67700"};
  size_t h = std::hash<std::string>{}(key);
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 "
             "64 64\">") +
         "<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"" + kColors[h % 6] + "\"/>" +
         "<text x=\"32\" y=\"41\" font-family=\"sans-serif\" font-size=\"24\" font-weight=\"600\" "
         "fill=\"#fff\" text-anchor=\"middle\">" +
         escape_html(initials(name)) + "</text></svg>";
}

const char* kDefaultAvatar =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
    "<rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#c5cad3\"/>"
    "<circle cx=\"32\" cy=\"25\" r=\"11\" fill=\"#fff\"/>"
    "<path d=\"M12 54c3-11 11-16 20-16s17 5 20 16\" fill=\"#fff\"/></svg>";

std::string person_name(const Person& p) {
  std::string display = p.fields.value("display_name", "");
  return display.empty() ? p.fields.value("name", p.key) : display;
}

std::string hours_text(double hours) {
  std::string s = std::to_string(hours < 0 ? -hours : hours);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s + (s == "1" ? " hour" : " hours");
}

}  // namespace

struct Service::Impl {
  std::vector<Route> routes;
};

Service::Service(Options options, Runtime runtime, Team team)
    : options_(std::move(options)),
      runtime_(std::move(runtime)),
      team_(std::move(team)),
      impl_(std::make_unique<Impl>()) {}

Service::~Service() { stop(); }

Result<std::unique_ptr<Service>> Service::create(Options options, Runtime runtime) {
  if (!runtime.clock) runtime.clock = [] { return std::chrono::system_clock::now(); };
  if (runtime.zone.empty()) runtime.zone = machine_zone();

  std::string seed_text;
  if (options.data.empty()) {
    seed_text = std::string(embedded_seed());
  } else {
    auto text = read_file(options.data);
    if (!text) return fail("--data: " + text.error());
    seed_text = std::move(*text);
  }
  auto team = Team::parse(seed_text);
  if (!team)
    return fail((options.data.empty() ? "built-in seed: " : options.data + ": ") + team.error());

  for (const auto& [flag, path] :
       {std::pair{"--cert", options.cert}, std::pair{"--key", options.key}}) {
    std::ifstream probe(path);
    if (!probe)
      return fail(std::string(flag) + ": cannot read " + path + ": " + std::strerror(errno));
  }
  if (!options.release_dir.empty() && !std::filesystem::is_directory(options.release_dir))
    return fail("--release-dir: " + options.release_dir + " is not a folder");

  auto recorder = Recorder::open(options.log_path, runtime.clock);
  if (!recorder) return fail("--log: " + recorder.error());

  std::unique_ptr<Service> s(new Service(std::move(options), std::move(runtime), std::move(*team)));
  s->recorder_ = std::move(*recorder);
  AuthSettings auth;
  auth.access_ttl = s->options_.access_ttl;
  auth.session_ttl = s->options_.session_ttl;
  auth.code_ttl = s->options_.code_ttl;
  auth.max_failed_codes_per_minute = s->options_.max_failed_codes;
  if (!s->options_.approval_code.empty()) {
    auth.fixed_code = s->options_.approval_code;
    auth.fixed_code_account = *s->team_.people()[s->team_.accounts().front()].account_id;
  }
  s->auth_ = std::make_unique<AuthStore>(auth, s->runtime_.clock);

  s->server_ =
      std::make_unique<httplib::SSLServer>(s->options_.cert.c_str(), s->options_.key.c_str());
  if (!s->server_->is_valid())
    return fail("cannot load the TLS certificate " + s->options_.cert + " with the key " +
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
    if (port <= 0) return fail("cannot listen on " + options_.bind + " (address not available)");
    port_ = port;
  } else {
    if (!server_->bind_to_port(options_.bind, options_.port))
      return fail("cannot listen on " + options_.bind + ":" + std::to_string(options_.port) +
                  " (port in use or address not available)");
    port_ = options_.port;
  }
  Options with_port = options_;
  with_port.port = port_;
  origin_ =
      options_.public_origin.empty() ? default_public_origin(with_port) : options_.public_origin;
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
  auto& routes = impl_->routes;
  auto add = [&](std::string method, std::string_view pattern, bool authenticated, Handler h) {
    routes.push_back({std::move(method), split_path(pattern), authenticated, std::move(h)});
  };
  auto today = [this] { return local_day(runtime_.clock(), runtime_.zone); };
  auto workspace = [this](Ctx& c) -> const Workspace* {
    const Workspace* ws = team_.find_workspace(c.person, c.params.at(0));
    if (!ws) send_error(c.res, 404, "Workspace not found");
    return ws;
  };

  // --- Sign-in ---------------------------------------------------------------
  add("POST", "/api/auth/device-approval/verify/", false, [this](Ctx& c) {
    auto body = json_object_body(c);
    if (!body) return;
    auto code = text_member(c, *body, "approval_code", 64);
    if (!code) return;
    auto tokens = auth_->verify_code(*code);
    if (!tokens) {
      recorder_->record(
          Json{{"kind", "approval"}, {"ok", false}, {"status", tokens.error().status}});
      if (tokens.error().status == 429) c.res.set_header("Retry-After", "60");
      return send_error(c.res, tokens.error().status, tokens.error().message);
    }
    recorder_->record(Json{{"kind", "approval"}, {"ok", true}, {"user", tokens->account}});
    send_json(c.res, 200,
              Json{{"access_token", tokens->access_token},
                   {"refresh_token", tokens->refresh_token},
                   {"expires_at", format_utc(tokens->session_expires_at)},
                   {"access_expires_at", format_utc(tokens->access_expires_at)},
                   {"token_type", "Bearer"}});
  });
  add("POST", "/api/auth/token/refresh/", false, [this](Ctx& c) {
    auto body = json_object_body(c);
    if (!body) return;
    auto refresh = text_member(c, *body, "refresh");
    if (!refresh) return;
    auto tokens = auth_->refresh(*refresh);
    if (!tokens) {
      recorder_->record(Json{{"kind", "refresh"}, {"ok", false}});
      return send_error(c.res, tokens.error().status, tokens.error().message);
    }
    recorder_->record(Json{{"kind", "refresh"}, {"ok", true}, {"user", tokens->account}});
    send_json(c.res, 200,
              Json{{"access", tokens->access_token}, {"refresh", tokens->refresh_token}});
  });
  add("POST", "/api/auth/device-approval/track-event/", true, [this](Ctx& c) {
    auto body = json_object_body(c);
    if (!body) return;
    auto name = text_member(c, *body, "event_name", 128);
    if (!name) return;
    if (name->empty()) return send_error(c.res, 400, "`event_name` must not be empty");
    recorder_->keep(Json{{"kind", "event"}, {"event_name", *name}, {"user", c.account}});
    send_json(c.res, 200, Json{{"status", "ok"}});
  });

  // --- Team data -------------------------------------------------------------
  add("GET", "/api/users/me/", true,
      [this](Ctx& c) { send_json(c.res, 200, team_.current_user(c.person)); });
  add("GET", "/api/workspace/:ws/users/", true, [=, this](Ctx& c) {
    if (const auto* ws = workspace(c))
      send_json(c.res, 200, team_.workspace_users(*ws, c.person, today(), origin_));
  });
  add("GET", "/api/holidays/:ws/", true, [=, this](Ctx& c) {
    if (const auto* ws = workspace(c)) send_json(c.res, 200, team_.holidays(*ws, today()));
  });
  add("GET", "/api/dst/:ws/transitions/", true, [=, this](Ctx& c) {
    if (const auto* ws = workspace(c)) send_json(c.res, 200, team_.dst(*ws, runtime_.clock()));
  });
  add("GET", "/api/working-hours/:ws/timezones/", true, [=](Ctx& c) {
    if (const auto* ws = workspace(c)) send_json(c.res, 200, ws->timezone_working_hours);
  });
  add("GET", "/api/working-hours/:ws/users/", true, [=, this](Ctx& c) {
    if (const auto* ws = workspace(c)) send_json(c.res, 200, team_.user_working_hours(*ws));
  });

  // --- Updates ---------------------------------------------------------------
  add("GET", "/api/" + options_.update_path + "/:platform/:version", false, [this](Ctx& c) {
    const std::string& platform = c.params[0];
    auto dash = platform.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == platform.size() ||
        platform.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
            std::string::npos)
      return send_error(c.res, 400, "The platform must be written {target}-{arch}");
    auto current = parse_version(c.params[1]);
    if (!current)
      return send_error(c.res, 400, "\"" + c.params[1] + "\" is not a semantic version");
    if (options_.release_dir.empty()) return void(c.res.status = 204);
    auto release = load_release(options_.release_dir);
    if (!release) {
      std::cerr << "quorlan-service: release folder: " << release.error() << std::endl;
      return send_error(c.res, 500, "The release folder is not usable");
    }
    if (!*release || compare((*release)->version, *current) <= 0) return void(c.res.status = 204);
    const Release& r = **release;
    Json record;
    record["version"] = r.version_text;
    record["notes"] = r.notes;
    record["pub_date"] = r.pub_date;
    record["platforms"][platform] = {{"url", origin_ + "/releases/" + url_encode(r.archive)},
                                     {"signature", r.signature}};
    send_json(c.res, 200, record);
  });
  add("GET", "/releases/:file", false, [this](Ctx& c) {
    if (options_.release_dir.empty()) return send_error(c.res, 404, "No releases are served");
    auto release = load_release(options_.release_dir);
    const std::string& file = c.params[0];
    if (!release || !*release ||
        (file != (*release)->archive && file != (*release)->archive + ".minisig"))
      return send_error(c.res, 404, "No such release file");
    auto bytes = read_file(options_.release_dir + "/" + file);
    if (!bytes) return send_error(c.res, 404, "No such release file");
    c.res.status = 200;
    c.res.set_content(std::move(*bytes),
                      file.ends_with(".minisig") ? "text/plain" : "application/gzip");
  });

  // --- Error reports ---------------------------------------------------------
  add("POST", "/api/:project/envelope/", false, [this](Ctx& c) {
    std::string key = auth_header_key(c.req.get_header_value("X-Sentry-Auth"));
    if (key.empty()) key = c.req.get_param_value("sentry_key");
    if (!same_secret(key, options_.sentry_key))
      return send_error(c.res, 401, "Missing or unknown sentry_key");
    auto envelope = parse_envelope(c.req.body);
    if (!envelope) return send_error(c.res, 400, envelope.error());
    recorder_->keep(Json{{"kind", "envelope"},
                         {"project", c.params[0]},
                         {"event_id", envelope->event_id},
                         {"level", envelope->level},
                         {"message", envelope->message},
                         {"items", envelope->item_types}});
    send_json(c.res, 200, Json{{"id", envelope->event_id}});
  });

  // --- Website ---------------------------------------------------------------
  add("GET", "/", false, [](Ctx& c) {
    send_html(c.res, 200, "Quorlan",
              "<h1>Quorlan reference service</h1><ul>"
              "<li><a href=\"/device-approval\">Sign in a device</a></li>"
              "<li><a href=\"/dashboard\">Dashboard</a></li></ul>");
  });
  add("GET", "/health", false, [](Ctx& c) { send_json(c.res, 200, Json{{"status", "ok"}}); });
  add("GET", "/device-approval", false, [this](Ctx& c) {
    std::string body =
        "<h1>Approve a device</h1><p>Pick your account to get a one-time code, then type it "
        "into Quorlan. A code works once and for ten minutes.</p><table>";
    for (size_t i : team_.accounts()) {
      const Person& p = team_.people()[i];
      body += "<tr><td>" + escape_html(person_name(p)) + "</td><td class=\"muted\">" +
              escape_html(p.email) +
              "</td><td><form method=\"post\" action=\"/device-approval\">"
              "<input type=\"hidden\" name=\"account\" value=\"" +
              std::to_string(*p.account_id) +
              "\"><button type=\"submit\">Get code</button></form></td></tr>";
    }
    send_html(c.res, 200, "Approve a device", body + "</table>");
  });
  add("POST", "/device-approval", false, [this](Ctx& c) {
    httplib::Params form;
    httplib::detail::parse_query_text(c.req.body, form);
    auto it = form.find("account");
    std::optional<size_t> person;
    if (it != form.end()) {
      try {
        size_t used = 0;
        AccountId id = std::stoll(it->second, &used);
        if (used == it->second.size()) person = team_.person_of_account(id);
      } catch (const std::exception&) {
      }
    }
    if (!person)
      return send_html(c.res, 400, "Approve a device",
                       "<h1>Unknown account</h1><p><a href=\"/device-approval\">Back</a></p>");
    const Person& p = team_.people()[*person];
    auto code = auth_->issue_code(*p.account_id);
    send_html(c.res, 200, "Your approval code",
              "<h1>Your approval code</h1><p>For " + escape_html(person_name(p)) +
                  "</p><p class=\"code\" id=\"approval-code\">" + code.code +
                  "</p><p class=\"muted\">Valid once, until " +
                  escape_html(format_utc(code.expires_at)) +
                  ".</p><p><a href=\"/device-approval\">Get another code</a></p>");
  });
  add("GET", "/dashboard", false, [this](Ctx& c) {
    std::string body = "<h1>Dashboard</h1>";
    for (const auto& ws : team_.workspaces()) {
      std::string id = path_form(ws.workspace_id);
      body += "<h2>" + escape_html(ws.workspace_name) + "</h2><p class=\"muted\">" +
              std::to_string(ws.members.size()) + " people · <a href=\"/dashboard/" +
              escape_html(url_encode(id)) +
              "/daylight-savings-time\">Daylight-saving changes</a></p><table>";
      for (const auto& m : ws.members) {
        const Person& p = team_.people()[m.person];
        body += "<tr><td>" + escape_html(person_name(p)) + "</td><td>" +
                escape_html(p.timezone.value_or("Unknown")) + "</td><td>" + escape_html(p.country) +
                "</td></tr>";
      }
      body += "</table>";
    }
    send_html(c.res, 200, "Dashboard", body);
  });
  add("GET", "/dashboard/:ws/daylight-savings-time", false, [this](Ctx& c) {
    const Workspace* ws = team_.find_workspace(c.params[0]);
    if (!ws) return send_html(c.res, 404, "Not found", "<h1>Workspace not found</h1>");
    std::vector<std::string> zones;
    if (c.req.has_param("timezone")) {
      std::string zone = c.req.get_param_value("timezone");
      if (!is_known_zone(zone))
        return send_html(c.res, 400, "Unknown time zone",
                         "<h1>Unknown time zone</h1><p>" + escape_html(zone) + "</p>");
      zones.push_back(zone);
    } else {
      zones = team_.zones(*ws);
    }
    TimePoint now = runtime_.clock();
    std::string body = "<h1>Daylight-saving changes</h1><p class=\"muted\">" +
                       escape_html(ws->workspace_name) + ", from a week ago to a year ahead</p>";
    for (const auto& zone : zones) {
      size_t people = 0;
      for (const auto& m : ws->members) people += team_.people()[m.person].timezone == zone;
      body += "<h2>" + escape_html(zone) + "</h2><p class=\"muted\">" + std::to_string(people) +
              (people == 1 ? " person" : " people") + " in this zone</p>";
      auto transitions = dst_transitions(zone, now - date::days(7), now + date::days(365));
      if (!transitions || transitions->empty()) {
        body += "<p>No daylight-saving changes.</p>";
        continue;
      }
      body += "<table><tr><th>Date</th><th>Moment (UTC)</th><th>Clocks</th><th>Change</th></tr>";
      for (const auto& t : *transitions)
        body += "<tr><td>" + format_day(t.local_date) + "</td><td>" + format_utc(t.at) +
                "</td><td>" + (t.forward ? "Forward" : "Back") + "</td><td>" + hours_text(t.hours) +
                "</td></tr>";
      body += "</table>";
    }
    send_html(c.res, 200, "Daylight-saving changes", body);
  });
  add("GET", "/avatars/:file", false, [this](Ctx& c) {
    const std::string& file = c.params[0];
    if (file == "default-avatar.svg") {
      c.res.set_content(kDefaultAvatar, "image/svg+xml");
      return;
    }
    if (file.ends_with(".svg")) {
      std::string key = file.substr(0, file.size() - 4);
      for (const auto& p : team_.people())
        if (p.key == key) {
          c.res.set_content(avatar_svg(person_name(p), p.key), "image/svg+xml");
          return;
        }
    }
    send_error(c.res, 404, "No such avatar");
  });

  // --- Test hooks (only with --test-hooks) ------------------------------------
  if (options_.test_hooks) {
    add("GET", "/debug/events", false,
        [this](Ctx& c) { send_json(c.res, 200, recorder_->events()); });
    add("GET", "/debug/envelopes", false,
        [this](Ctx& c) { send_json(c.res, 200, recorder_->envelopes()); });
  }

  // --- Plumbing --------------------------------------------------------------
  auto allowed_origin = [this](const Request& req) -> std::string {
    std::string origin = req.get_header_value("Origin");
    for (const auto& o : options_.allow_origins)
      if (o == origin) return origin;
    return {};
  };
  auto apply_cors = [allowed_origin](const Request& req, Response& res) {
    std::string origin = allowed_origin(req);
    if (origin.empty() || res.has_header("Access-Control-Allow-Origin")) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  };

  // Finds the route; answers 404/405/preflight itself. Returns the route to run.
  auto resolve = [this, allowed_origin, apply_cors](
                     const Request& req, Response& res,
                     std::vector<std::string>& params) -> const Route* {
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto segs = split_path(req.path);
    std::vector<std::string> allowed;
    const Route* found = nullptr;
    std::vector<std::string> p;
    for (const auto& r : impl_->routes) {
      if (!match(r, segs, p)) continue;
      if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
        allowed.push_back(r.method);
      if (!found && r.method == method) {
        found = &r;
        params = p;
      }
    }
    if (allowed.empty()) {
      send_error(res, 404, "Not found");
    } else if (method == "OPTIONS") {
      std::string origin = allowed_origin(req);
      if (origin.empty()) {
        send_error(res, 403, "Origin not allowed");
      } else {
        allowed.push_back("OPTIONS");
        std::string methods;
        for (const auto& m : allowed) methods += (methods.empty() ? "" : ", ") + m;
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", methods);
        res.set_header("Access-Control-Allow-Headers",
                       "Authorization, Content-Type, X-Sentry-Auth");
        res.set_header("Access-Control-Max-Age", "600");
      }
    } else if (!found) {
      std::string list;
      for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
      res.set_header("Allow", list);
      send_error(res, 405, "Method not allowed");
    }
    apply_cors(req, res);
    return found;
  };

  auto run = [this, apply_cors](const Route& route, const Request& req, Response& res,
                                std::vector<std::string> params) {
    Ctx c{req, res, std::move(params)};
    if (route.authenticated) {
      std::string token = bearer_token(req);
      auto account = token.empty() ? std::nullopt : auth_->authenticate(token);
      std::optional<size_t> person = account ? team_.person_of_account(*account) : std::nullopt;
      if (!person) {
        res.set_header("WWW-Authenticate", "Bearer");
        send_error(res, 401,
                   token.empty() ? "Authentication credentials were not provided"
                                 : "Invalid or expired access token");
        apply_cors(req, res);
        return;
      }
      c.account = *account;
      c.person = *person;
    }
    route.handler(c);
    apply_cors(req, res);
  };

  // Everything without a body is answered before httplib routes; requests with a
  // body go on to the POST handler once the body is read (within --max-body).
  server_->set_pre_routing_handler([=](const Request& req, Response& res) {
    if (req.path.size() > 2048) {
      res.set_header("Connection", "close");
      send_error(res, 414, status_text(414));
      apply_cors(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    std::vector<std::string> params;
    const Route* route = resolve(req, res, params);
    if (route && req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    if (route)
      run(*route, req, res, std::move(params));
    else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
      res.set_header("Connection", "close");  // the unread body must not become a request
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Post("/.*", [=](const Request& req, Response& res) {
    std::vector<std::string> params;
    res.headers.clear();
    if (const Route* route = resolve(req, res, params)) run(*route, req, res, std::move(params));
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
