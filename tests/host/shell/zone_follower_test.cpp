// The pages hear of the machine's zone once per change of its name, however often the
// backend's watch says it may have changed.
#include "shell/zone_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace {

using namespace quorlan::testing;
using quorlan::shell::ZoneFollower;

// One script for the follower. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct FollowCase {
  const char* name;
  std::string at_start;              // what the hook answers when the follower starts
  std::vector<std::string> answers;  // what it answers at each later check
  std::vector<std::string> events;   // what the pages hear
};

class ZoneFollowing : public ::testing::TestWithParam<FollowCase> {};

TEST_P(ZoneFollowing, AnnouncesEachChangeOfTheNameOnce) {
  const FollowCase& c = GetParam();
  FakeShell shell;
  // The hook captures this variable by reference, so assigning to it changes what the follower
  // reads at its next check. It has to hold the starting answer before start() is called.
  std::string answer = c.at_start;
  ZoneFollower follower(shell, [&] { return answer; });
  follower.start();
  for (const auto& next : c.answers) {
    answer = next;
    follower.maybe_changed();
  }
  std::vector<std::string> events;
  for (const auto& line : shell.log) {
    // Matches only at the start of the line; other calls the fake shell logs are left out of the
    // comparison.
    if (line.rfind("emit ", 0) == 0) events.push_back(line);
  }
  EXPECT_EQ(events, c.events);
}

// Each announcement is judged against the last known zone, not the starting one, so going to Tokyo
// and back to London gives two events. An unknown answer must leave that zone in place: if it were
// stored, the London that follows it would be announced as a change. When the zone is unknown at
// the start, the first known answer counts as a change.
INSTANTIATE_TEST_SUITE_P(
    Shell, ZoneFollowing,
    ::testing::Values(FollowCase{"start_announces_nothing", "Europe/London", {}, {}},
                      FollowCase{"the_same_zone_is_not_announced",
                                 "Europe/London",
                                 {"Europe/London", "Europe/London"},
                                 {}},
                      FollowCase{"a_new_zone_is_announced_once",
                                 "Europe/London",
                                 {"America/New_York", "America/New_York"},
                                 {R"(emit machine.timezone {"zone":"America/New_York"})"}},
                      FollowCase{"a_return_is_a_change",
                                 "Europe/London",
                                 {"Asia/Tokyo", "Europe/London"},
                                 {R"(emit machine.timezone {"zone":"Asia/Tokyo"})",
                                  R"(emit machine.timezone {"zone":"Europe/London"})"}},
                      FollowCase{"an_unknown_answer_is_not_announced_nor_kept",
                                 "Europe/London",
                                 {"", "Europe/London", "", "Asia/Tokyo"},
                                 {R"(emit machine.timezone {"zone":"Asia/Tokyo"})"}},
                      FollowCase{"a_zone_unknown_at_start_is_announced_once_known",
                                 "",
                                 {"Europe/London"},
                                 {R"(emit machine.timezone {"zone":"Europe/London"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A null hook is allowed: both calls must do nothing rather than invoke it. The whole log is
// checked here, so no other shell call may appear either.
TEST(ZoneFollower, WithoutAHookNothingIsAnnounced) {
  FakeShell shell;
  ZoneFollower follower(shell, nullptr);
  follower.start();
  follower.maybe_changed();
  EXPECT_TRUE(shell.log.empty());
}

}  // namespace
