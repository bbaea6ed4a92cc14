/*
 * Drives the start-at-login commands, the desktop entry text and the choice of start command
 * against a throwaway folder. The fixture points XDG_CONFIG_HOME and HOME into that folder before
 * the test body runs, so entry() and the tested code work out the same path from one environment.
 * invoke() sends a command with a ReplyProbe attached and turns the reply into a Settled value,
 * which tests compare with text() or rejected(). Tests that need neither the folder nor the
 * variables use plain TEST.
 */
#include "lib/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "bridge_probe.h"

namespace quorlan::testing {
namespace {

namespace fs = std::filesystem;

// A private folder as XDG_CONFIG_HOME (and HOME) for one test; restores both after.
class AutostartEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // string literal.
    char pattern[] = "/tmp/quorlan-autostart.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      // An unset variable is kept as nullopt, distinct from one set to empty text, so TearDown can
      // unset it again. The value is copied because the setenv calls below may invalidate the
      // pointer from getenv.
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(dir_, ec);
  }
  fs::path entry() const { return dir_ / "config" / "autostart" / "dev.quorlan.app.desktop"; }

  Settled invoke(const char* name, nlohmann::json args = nlohmann::json::object()) {
    ReplyProbe probe;
    shell::CommandRequest request{name, std::move(args), probe.reply()};
    // This check is not fatal: an unhandled command goes on to the return, where the missing
    // outcome becomes a "<no answer>" rejection instead of a read of an empty optional.
    EXPECT_TRUE(app::handle_autostart_command(request)) << name;
    return probe.outcome().value_or(rejected("<no answer>"));
  }

  fs::path dir_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

Settled text(const char* value) { return resolved(value); }

TEST_F(AutostartEnv, EntryFollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(app::autostart_entry_path().value(), entry());
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  // The relative value is skipped, so the path is built from HOME with ".config" added, just as
  // when the variable is unset.
  EXPECT_EQ(app::autostart_entry_path().value(),
            dir_ / "home" / ".config" / "autostart" / "dev.quorlan.app.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(app::autostart_entry_path().value(),
            dir_ / "home" / ".config" / "autostart" / "dev.quorlan.app.desktop");
  ::unsetenv("HOME");
  // With both variables gone there is no base folder, so the result is an error that names the
  // variable to set.
  auto missing = app::autostart_entry_path();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("XDG_CONFIG_HOME"), std::string::npos);
}

TEST_F(AutostartEnv, CommandsTurnTheEntryOnAndOff) {
  EXPECT_EQ(invoke("get_start_at_login"), text("false"));
  // Setting answers with the new state, so a caller needs no second query.
  EXPECT_EQ(invoke("set_start_at_login", {{"enabled", true}}), text("true"));
  EXPECT_TRUE(fs::is_regular_file(entry()));
  EXPECT_EQ(invoke("get_start_at_login"), text("true"));
  EXPECT_EQ(invoke("set_start_at_login", {{"enabled", true}}), text("true"));  // idempotent
  EXPECT_EQ(invoke("set_start_at_login", {{"enabled", false}}), text("false"));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(invoke("set_start_at_login", {{"enabled", false}}), text("false"));  // already off
  EXPECT_EQ(invoke("get_start_at_login"), text("false"));
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
}

TEST_F(AutostartEnv, BadArgumentsAreRefusedAndChangeNothing) {
  // The rows are a missing key, a string, a number, a null and a wrong key: only a real JSON
  // boolean is accepted, with no conversion of "true" or 1.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"enabled", "true"}},
                           nlohmann::json{{"enabled", 1}}, nlohmann::json{{"enabled", nullptr}},
                           nlohmann::json{{"on", true}}}) {
    EXPECT_EQ(
        invoke("set_start_at_login", args),
        rejected(ErrorCode::invalid_argument, "set_start_at_login needs {enabled: true or false}"))
        << args.dump();
  }
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartEnv, UnwritableFolderGivesAClearError) {
  // XDG_CONFIG_HOME names a file, so no folder can be made below it (even for root).
  std::ofstream(dir_ / "config") << "not a folder";
  const auto outcome = invoke("set_start_at_login", {{"enabled", true}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find((dir_ / "config" / "autostart").string()), std::string::npos)
      << outcome.error;
  // After the failed write the state still reads as off, not as an error.
  EXPECT_EQ(invoke("get_start_at_login"), text("false"));
}

TEST(Autostart, OtherCommandsAreNotHandled) {
  // Names must match exactly: other letter case, a trailing space and empty text are all refused.
  for (const char* name : {"get_platform", "Get_Start_At_Login", "set_start_at_login ", ""}) {
    ReplyProbe probe;
    shell::CommandRequest request{name, nlohmann::json::object(), probe.reply()};
    EXPECT_FALSE(app::handle_autostart_command(request)) << name;
    // A command that is not handled must leave its reply open, so that something else can still
    // answer it.
    EXPECT_FALSE(request.reply.answered()) << name;
  }
}

TEST(Autostart, EntryRunsTheCommandQuotedAsDesktopEntriesRequire) {
  struct Case {
    const char* command;
    const char* exec;
  };
  // A plain path stays unquoted and a space forces quotes. A dollar sign is escaped twice: quoting
  // turns $HOME into \$HOME, then the escaping of string values doubles the backslash, so the file
  // holds two backslashes before the dollar.
  for (const auto& c : {Case{"/opt/q/bin/quorlan", "Exec=/opt/q/bin/quorlan\n"},
                        Case{"/home/a b/bin/quorlan", "Exec=\"/home/a b/bin/quorlan\"\n"},
                        Case{"/x/$HOME/q", "Exec=\"/x/\\\\$HOME/q\"\n"}}) {
    const std::string entry = app::autostart_entry(c.command);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Quorlan\n")) << entry;
    EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
  }
}

TEST_F(AutostartEnv, InstalledBundleStartsThroughItsLauncher) {
  const fs::path prefix = dir_ / "prefix";
  const fs::path exe = prefix / "lib" / "quorlan" / "Quorlan" / "quorlan";
  // Just the folders are made; the executable is never created, so the answer cannot depend on it
  // being there.
  fs::create_directories(exe.parent_path());
  EXPECT_EQ(app::autostart_command(exe), exe);  // no launcher yet
  fs::create_directories(prefix / "bin");
  std::ofstream(prefix / "bin" / "quorlan") << "#!/bin/sh\n";
  fs::permissions(prefix / "bin" / "quorlan", fs::perms::owner_all);
  EXPECT_EQ(app::autostart_command(exe), prefix / "bin" / "quorlan");
  // This path has no lib/quorlan above the bundle, so it is not the installed layout and comes
  // back unchanged.
  const fs::path build = dir_ / "build" / "bundle" / "Quorlan" / "quorlan";
  EXPECT_EQ(app::autostart_command(build), build);
}

}  // namespace
}  // namespace quorlan::testing
