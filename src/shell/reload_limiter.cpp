#include "shell/reload_limiter.h"

#include <algorithm>

namespace quorlan::shell {

ReloadLimiter::ReloadLimiter(int max_per_window, Clock::duration window,
                             Clock::duration first_delay)
    : max_per_window_(std::max(1, max_per_window)), window_(window), first_delay_(first_delay) {}

ReloadLimiter::Clock::time_point ReloadLimiter::schedule(Clock::time_point now) {
  // Reloads older than a window no longer count.
  std::erase_if(reloads_, [&](Clock::time_point t) { return t <= now - window_; });

  // Back-off: the delay doubles with every reload still counted, up to a window.
  Clock::duration delay = first_delay_;
  for (std::size_t i = 0; i < reloads_.size() && delay < window_; ++i) delay *= 2;
  delay = std::min(delay, window_);
  Clock::time_point at = now + delay;
  if (!reloads_.empty()) at = std::max(at, reloads_.back());

  // Budget: with max reloads already inside (at - window, at], wait until the
  // oldest of those leaves the window.
  const auto max = static_cast<std::size_t>(max_per_window_);
  if (reloads_.size() >= max) {
    const Clock::time_point oldest_counted = reloads_[reloads_.size() - max];
    if (oldest_counted > at - window_) at = oldest_counted + window_;
  }
  reloads_.push_back(at);
  return at;
}

}  // namespace quorlan::shell
