#pragma once

namespace quorlan {

// Starts error reporting, assembles the shell with its plugins and hooks,
// builds the context on its own thread, runs the event loop until the
// application quits, then flushes error reports. Start-up failures end the
// process.
void run();

}  // namespace quorlan
