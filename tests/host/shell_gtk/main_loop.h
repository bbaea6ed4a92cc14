// Runs the default GLib main context in a test until a condition holds.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace quorlan::testing {

// Iterates the default main context until `done` holds, or false once `deadline` passes.
inline bool run_main_loop_until(const std::function<bool()>& done,
                                std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

}  // namespace quorlan::testing
