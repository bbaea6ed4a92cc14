#pragma once
// Request routing of the service, independent of the TLS server: path
// patterns with ":name" parameters, 404 / 405 / CORS preflight answers, the
// bearer-token check of authenticated routes and the CORS headers of every
// answer. The server hands each request to dispatch().

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace quorlan::service {

// Who an authenticated request comes from.
struct Caller {
  std::int64_t account = 0;
  size_t person = 0;
};

struct Ctx {
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> params;
  Caller caller;
};

using Handler = std::function<void(Ctx&)>;
// The caller of a bearer token, or nothing for a token that is unknown or expired.
using Authenticator = std::function<std::optional<Caller>(std::string_view token)>;

// A path split at '/', without empty segments.
std::vector<std::string> split_path(std::string_view path);
// The token of an "Authorization: Bearer …" header; empty when there is none.
std::string bearer_token(const httplib::Request& req);

class Router {
 public:
  Router(std::vector<std::string> allowed_origins, Authenticator authenticate);

  void add(std::string method, std::string_view pattern, Handler handler);
  // A route that answers 401 unless the request carries a valid bearer token.
  void add_authenticated(std::string method, std::string_view pattern, Handler handler);

  struct Match {
    size_t route = 0;
    std::vector<std::string> params;
  };
  // Finds the route of a request. Without one, the answer (404, 405 or the
  // preflight) is already written into `res`, CORS headers included.
  std::optional<Match> resolve(const httplib::Request& req, httplib::Response& res) const;
  // Runs a resolved route: bearer check, handler, CORS headers.
  void run(const Match& match, const httplib::Request& req, httplib::Response& res) const;
  // resolve() then run().
  void dispatch(const httplib::Request& req, httplib::Response& res) const;

  // Adds Access-Control-Allow-Origin for an allowed Origin header.
  void apply_cors(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" marks a parameter
    bool authenticated = false;
    Handler handler;
  };
  std::string allowed_origin(const httplib::Request& req) const;

  std::vector<std::string> origins_;
  Authenticator authenticate_;
  std::vector<Route> routes_;
};

}  // namespace quorlan::service
