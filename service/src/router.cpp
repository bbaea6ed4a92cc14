/*
 * Matches requests against registered path patterns and wraps each matched handler with the bearer
 * check and the CORS headers. Control goes from dispatch() to resolve(), which compares the path
 * segment by segment and returns either the index of a route with its parameters or nothing,
 * having written the answer itself. run() takes that index, checks the token if the route asks for
 * it, calls the handler and adds the CORS headers last. Since a Match holds an index into routes_,
 * it is only meaningful to the router that made it.
 */
#include "router.h"

#include <algorithm>

#include "http_util.h"

namespace quorlan::service {

// Empty pieces are dropped, so "/a//b/" gives {"a", "b"} and "/" gives an empty list. A trailing
// slash therefore makes no difference when routes are matched. The last piece sets `start` to size
// + 1, which ends the loop.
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

// The scheme is compared without regard to case, and extra spaces before the token are dropped:
// "BEARER   abc" gives "abc".
std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() < 7) return {};
  std::string scheme = h.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  if (scheme != "bearer ") return {};
  std::string token = h.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(0, 1);
  return token;
}

Router::Router(std::vector<std::string> allowed_origins, Authenticator authenticate)
    : origins_(std::move(allowed_origins)), authenticate_(std::move(authenticate)) {}

void Router::add(std::string method, std::string_view pattern, Handler handler) {
  routes_.push_back({std::move(method), split_path(pattern), false, std::move(handler)});
}

void Router::add_authenticated(std::string method, std::string_view pattern, Handler handler) {
  routes_.push_back({std::move(method), split_path(pattern), true, std::move(handler)});
}

std::string Router::allowed_origin(const httplib::Request& req) const {
  std::string origin = req.get_header_value("Origin");
  for (const auto& o : origins_)
    if (o == origin) return origin;
  return {};
}

void Router::apply_cors(const httplib::Request& req, httplib::Response& res) const {
  std::string origin = allowed_origin(req);
  // A handler may have set the header itself; its value then stays and no second one is added.
  // `Vary` tells caches that the answer depends on the Origin header, so that one origin's copy is
  // not served to another.
  if (origin.empty() || res.has_header("Access-Control-Allow-Origin")) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

std::optional<Router::Match> Router::resolve(const httplib::Request& req,
                                             httplib::Response& res) const {
  // HEAD is looked up as GET, so GET handlers see HEAD requests too; `req.method` still tells them
  // apart.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  auto segs = split_path(req.path);
  std::vector<std::string> allowed;
  std::optional<Match> found;
  for (size_t i = 0; i < routes_.size(); ++i) {
    const Route& r = routes_[i];
    if (r.segments.size() != segs.size()) continue;
    std::vector<std::string> params;
    bool same = true;
    for (size_t s = 0; s < segs.size() && same; ++s) {
      // A parameter takes any one segment, and values are collected in pattern order:
      // "/api/:project/envelope/" against "/api/7/envelope" gives {"7"}.
      if (!r.segments[s].empty() && r.segments[s][0] == ':')
        params.push_back(segs[s]);
      else
        same = r.segments[s] == segs[s];
    }
    if (!same) continue;
    // The loop goes on after a match, because a 405 or preflight answer must list the methods of
    // every route with this path. Among routes that fit both path and method, the one added first
    // wins.
    if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
      allowed.push_back(r.method);
    if (!found && r.method == method) found = Match{i, std::move(params)};
  }
  if (found) return found;
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& m : list) out += (out.empty() ? "" : ", ") + m;
    return out;
  };
  // No collected method means that no pattern fits the path; otherwise the path exists and only
  // the method is wrong.
  if (allowed.empty()) {
    send_error(res, 404, "Not found");
  } else if (method == "OPTIONS") {
    if (allowed_origin(req).empty()) {
      send_error(res, 403, "Origin not allowed");
    } else {
      allowed.push_back("OPTIONS");
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", join(allowed));
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Sentry-Auth");
      res.set_header("Access-Control-Max-Age", "600");
    }
  } else {
    res.set_header("Allow", join(allowed));
    send_error(res, 405, "Method not allowed");
  }
  apply_cors(req, res);
  return std::nullopt;
}

void Router::run(const Match& match, const httplib::Request& req, httplib::Response& res) const {
  const Route& route = routes_.at(match.route);
  Ctx c{req, res, match.params, {}};
  if (route.authenticated) {
    std::string token = bearer_token(req);
    // An empty token does not reach authenticate_; both cases end in 401 but with different
    // messages.
    auto caller = token.empty() ? std::nullopt : authenticate_(token);
    if (!caller) {
      res.set_header("WWW-Authenticate", "Bearer");
      send_error(res, 401,
                 token.empty() ? "Authentication credentials were not provided"
                               : "Invalid or expired access token");
      // This early return needs its own call, or a script on an allowed origin could not read the
      // 401.
      apply_cors(req, res);
      return;
    }
    c.caller = *caller;
  }
  route.handler(c);
  apply_cors(req, res);
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  if (auto match = resolve(req, res)) run(*match, req, res);
}

}  // namespace quorlan::service
