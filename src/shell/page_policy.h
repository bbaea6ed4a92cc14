// The Content-Security-Policy sent with every file of the embedded page: the
// page runs only its own scripts, talks only to the service and the error
// sink, and shows pictures of its own, inline data pictures and the service's.
#pragma once

#include <string>
#include <vector>

namespace quorlan::shell {

// The policy for a page that may fetch from `connect_origins` (each a URL,
// user information allowed as in a DSN; only its origin is used, and one that
// has none is left out) and show pictures from the first of them.
std::string page_content_security_policy(const std::vector<std::string>& connect_origins);

}  // namespace quorlan::shell
