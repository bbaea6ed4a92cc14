/*
 * Checks the host name, platform and network commands and the UTF-8 test that host names must
 * pass. The fixture clears COMPUTERNAME and HOSTNAME before each test and puts them back
 * afterwards, so a test sees just the values it sets. The host name tests pass in their own
 * machine lookup, except for one that asks the real machine. The handler tests send a request by
 * name and read the answer through a probe.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "bridge_probe.h"

namespace quorlan::testing {
namespace {

// Sets or removes the two variables for one test and restores them after.
class HostnameEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt and an empty one as "", because an empty COMPUTERNAME
      // gives a different answer from a missing one.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
  // The answer with the machine's own host name replaced by `machine`.
  static std::string hostname(std::optional<std::string> machine = std::nullopt) {
    // Reads the real environment but takes the machine's name from the argument; nullopt stands
    // for a machine that cannot name itself.
    return app::get_hostname(app::process_env, [machine] { return machine; });
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HostnameEnv, NeitherVariableFallsBackToTheMachineNameThenUnknown) {
  EXPECT_EQ(hostname("laptop-3"), "laptop-3");
  EXPECT_EQ(hostname(), "unknown");
  set("HOSTNAME", "from-env");
  EXPECT_EQ(hostname("laptop-3"), "from-env");
}

TEST_F(HostnameEnv, TheRealMachineNameIsAnsweredWhenNoVariableIsSet) {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer stays terminated even if the name fills it.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(app::get_hostname(), name[0] ? std::string(name) : "unknown");
}

TEST_F(HostnameEnv, ComputerNameWinsOverHostname) {
  set("COMPUTERNAME", "WORKSTATION-7");
  set("HOSTNAME", "other");
  EXPECT_EQ(hostname(), "WORKSTATION-7");
}

TEST_F(HostnameEnv, EmptyComputerNameIsAnsweredWithoutFallback) {
  set("COMPUTERNAME", "");
  set("HOSTNAME", "other");
  // Being set is what counts: "" is valid UTF-8, so it wins over "other".
  EXPECT_EQ(hostname(), "");
}

TEST_F(HostnameEnv, HostnameIsReturnedUnchanged) {
  set("HOSTNAME", "  Team Mac.LOCAL ");
  EXPECT_EQ(hostname(), "  Team Mac.LOCAL ");
}

TEST_F(HostnameEnv, InvalidUtf8CountsAsUnset) {
  set("COMPUTERNAME", "bad\xff");
  set("HOSTNAME", "héte");
  EXPECT_EQ(hostname(), "héte");
  set("HOSTNAME", "\xc0\xaf");
  // COMPUTERNAME still holds the invalid bytes, so both variables are skipped and, with no machine
  // name, "unknown" is left.
  EXPECT_EQ(hostname(), "unknown");
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The overlong cases spell "/" in two and three bytes, the surrogate is U+D800, the value beyond
  // the range is U+110000, and the cut case lacks the last of three bytes.
  for (const auto& c :
       {Case{"", true}, Case{"plain", true}, Case{"Zürich 東京 🌍", true}, Case{"\xff", false},
        Case{"\x80", false}, Case{"\xc0\xaf", false} /* overlong */,
        Case{"\xe0\x80\xaf", false} /* overlong */, Case{"\xed\xa0\x80", false} /* surrogate */,
        Case{"\xf4\x90\x80\x80", false} /* beyond U+10FFFF */, Case{"\xe2\x82", false} /* cut */}) {
    EXPECT_EQ(app::is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST_F(HostnameEnv, CommandHandlerAnswersExactlyTheTwoCommands) {
  set("HOSTNAME", "box");
  struct Case {
    const char* name;
    bool handled;
    nlohmann::json answer;
  };
  // Names match exactly: a change of case or a trailing space makes a command unknown.
  for (const auto& c : {Case{"get_platform", true, "linux"}, Case{"get_hostname", true, "box"},
                        Case{"Get_Platform", false, nullptr}, Case{"get_hostname ", false, nullptr},
                        Case{"GET_HOSTNAME", false, nullptr}, Case{"get_version", false, nullptr},
                        Case{"", false, nullptr}}) {
    ReplyProbe probe;
    shell::CommandRequest request{c.name, nlohmann::json::object(), probe.reply()};
    EXPECT_EQ(app::handle_command(request), c.handled) << c.name;
    if (c.handled) {
      EXPECT_EQ(probe.outcome(), resolved(c.answer)) << c.name;
    } else {
      // A false return must leave the reply untouched.
      EXPECT_FALSE(request.reply.answered()) << c.name;
    }
  }
}

TEST(Commands, PlatformIsLinux) { EXPECT_EQ(app::get_platform(), "linux"); }

TEST(Commands, GetNetworkWithoutAShellIsRefused) {
  ReplyProbe probe;
  shell::CommandRequest request{"get_network", nlohmann::json::object(), probe.reply()};
  // True means that the command name was recognised, not that it succeeded: the answer itself is a
  // rejection.
  EXPECT_TRUE(app::handle_command(request));
  EXPECT_EQ(probe.outcome(), rejected("get_network: the machine's network is unknown"));
}

}  // namespace
}  // namespace quorlan::testing
