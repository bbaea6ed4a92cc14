/*
 * Checks how version text is parsed, ordered and turned back into text. Tables of strings go
 * through parse_version, and the resulting values are compared with each other or printed again.
 * The ordering tests reach the parser through a helper that expects success, while the parsing
 * test calls it directly because it also feeds text that must be refused. The tests share no
 * state.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace {

using quorlan::updater::compare;
using quorlan::updater::parse_version;
using quorlan::updater::Version;

// A failed parse is recorded as a test failure, then a default Version comes back so that the
// caller's loop can go on. ASSERT_TRUE would not compile here, as it needs a function returning
// void.
Version v(const char* text) {
  auto r = parse_version(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : Version{};
}

TEST(VersionPrecedence, IsOfferedOnlyWhenStrictlyNewer) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.0", true},
      {"v0.2.0", "0.1.0", true},
      {"vv0.2.0", "0.1.0", true},
      {"0.1.0", "0.1.0", false},
      {"0.1.0-beta.1", "0.1.0", false},
      {"0.1.1-beta.1", "0.1.0", true},
      {"0.0.9", "0.1.0", false},
      {"0.10.0", "0.9.0", true},  // numbers, not text
      {"1.0.0", "0.99.99", true},
      {"0.1.0", "0.1.0-rc.1", true},
      {"0.1.0+7", "0.1.0", true},  // build metadata alone can make a release newer
      {"0.1.0", "0.1.0+7", false},
      {"0.1.0+8", "0.1.0+7", true},
      {"0.1.0+10", "0.1.0+9", true},
      {"0.1.0+build.a", "0.1.0+build.1", true},
      {"0.1.0+7", "0.1.0+7", false},
      {"0.1.0-beta.1+9", "0.1.0", false},  // the pre-release decides before the build
      {"18446744073709551615.0.0", "18446744073709551614.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " vs running " + c.running);
    EXPECT_EQ(v(c.release) > v(c.running), c.newer);
  }
}

TEST(VersionPrecedence, FollowsTheSemanticVersioningOrderingExample) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "2.0.0",
                           "2.1.0",       "2.1.1"};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      // Positions serve as the expected answer: beta.2 at 4 and beta.11 at 5 must compare as less,
      // though text order would put 11 first. Two full loops also cover swapped pairs and each
      // version against itself.
      EXPECT_EQ(compare(v(ordered[i]), v(ordered[j])), i <=> j);
    }
  }
}

TEST(VersionParsing, NormalisesAndRejectsMalformedText) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: rejected
  };
  const Case cases[] = {
      {"v1.2.3", "1.2.3"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.2.3+001", "1.2.3+001"},  // leading zeros are fine in build metadata
      {"1.2.3-x-y.0", "1.2.3-x-y.0"},
      {"", nullptr},
      {"v", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-a_b", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.x", nullptr},
      {"18446744073709551616.0.0", nullptr},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_version(c.text);
    // Ends the test on a mismatch, since text accepted by mistake would otherwise be compared with
    // a null pointer below.
    ASSERT_EQ(r.ok(), c.normalised != nullptr);
    if (r) {
      EXPECT_EQ(r->to_string(), c.normalised);
    } else {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

}  // namespace
