#pragma once

#include <string>
#include <vector>

namespace quorlan {

struct RunOptions {
  // Origins the embedded page may also fetch from (a test page's report sink).
  std::vector<std::string> extra_connect_origins;
};

// Starts error reporting, assembles the shell with its plugins and hooks,
// builds the context on its own thread, runs the event loop until the
// application quits, then flushes error reports. Start-up failures end the
// process.
void run(const RunOptions& options = {});

}  // namespace quorlan
