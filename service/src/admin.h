#pragma once
// `quorlan-service admin …`: team administration on the store, safe to run
// while the service runs (the service sees each change at its next request).
// Bad input gets a message naming the field and the value, exit status 2 and
// no change to the store.

#include <ostream>
#include <string>
#include <vector>

namespace quorlan::service {

// Runs the arguments after "admin"; returns the exit status.
int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quorlan::service
