// Paces reloads of a page whose process has crashed, so a page that keeps
// crashing is reloaded a few times a minute instead of in a tight loop.
#pragma once

#include <chrono>
#include <vector>

namespace quorlan::shell {

// Each crash waits longer than the one before (1 s, 2 s, 4 s, ... while
// reloads keep falling within a minute of each other), and no more than
// `max_per_window` reloads fall within any `window` of time. Times are passed
// in, so any clock (or a test) drives it.
class ReloadLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadLimiter(int max_per_window = 3, Clock::duration window = std::chrono::seconds(60),
                         Clock::duration first_delay = std::chrono::seconds(1));

  // When to reload after a crash at `now`; that reload is counted from then on.
  Clock::time_point schedule(Clock::time_point now);

 private:
  int max_per_window_;
  Clock::duration window_;
  Clock::duration first_delay_;
  std::vector<Clock::time_point> reloads_;  // ascending
};

}  // namespace quorlan::shell
