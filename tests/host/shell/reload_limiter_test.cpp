// Reloads after crashes of the page's process: backing off, and never more
// than three within a minute.
#include "shell/reload_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorlan::testing {
namespace {

using shell::ReloadLimiter;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Time = ReloadLimiter::Clock::time_point;

const Time t0{seconds(1000)};

// Seconds after t0 at which each crash (also given in seconds after t0) is reloaded.
std::vector<double> reloads_for(const std::vector<double>& crashes) {
  ReloadLimiter limiter;
  std::vector<double> at;
  for (double crash : crashes) {
    const Time now = t0 + std::chrono::duration_cast<ReloadLimiter::Clock::duration>(
                              std::chrono::duration<double>(crash));
    at.push_back(std::chrono::duration<double>(limiter.schedule(now) - t0).count());
  }
  return at;
}

TEST(ReloadLimiter, BacksOffAndAllowsAtMostThreeReloadsInAnyMinute) {
  struct Case {
    const char* what;
    std::vector<double> crashes;
    std::vector<double> reloads;
  };
  for (const auto& c : {
           Case{"a single crash reloads after a second", {0}, {1}},
           Case{"crashes right after each reload wait 1, 2, 4 s, then for the minute to pass",
                {0, 1, 3, 7, 61},
                {1, 3, 7, 61, 69}},
           Case{"a burst of crashes is held to three reloads a minute",
                {0, 0, 0, 0, 0, 0, 0},
                {1, 2, 4, 61, 62, 64, 121}},
           Case{"crashes a minute apart each start afresh", {0, 120, 240}, {1, 121, 241}},
           Case{"old reloads leave the count as they leave the minute",
                {0, 30, 50, 70},
                {1, 32, 54, 74}},
       }) {
    SCOPED_TRACE(c.what);
    const auto reloads = reloads_for(c.crashes);
    EXPECT_EQ(reloads, c.reloads);
    for (std::size_t i = 0; i < reloads.size(); ++i) {
      EXPECT_GE(reloads[i], c.crashes[i]);
      // No window of 60 s holds more than three reloads.
      const auto in_window = std::count_if(reloads.begin(), reloads.end(), [&](double r) {
        return r >= reloads[i] && r < reloads[i] + 60;
      });
      EXPECT_LE(in_window, 3) << "from " << reloads[i];
    }
  }
}

}  // namespace
}  // namespace quorlan::testing
