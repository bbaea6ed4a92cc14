// The window "main" as the page sees it: the permission gate with the
// application's real table and plugins, and the context it is started with.
#include <gtest/gtest.h>

#include "bridge_probe.h"
#include "fake_shell.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "lib/embedded.h"
#include "lib/plugins.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "shell/process.h"

namespace quorlan::assets {
const shell::AssetTable& test_site();
}

namespace quorlan::testing {
namespace {

// Joins the real permission table and plugins to a fake shell and host. A test sends a request
// through call() as the page in window "main" would, then compares both the answer and what
// reached the fakes: the shell's log and clipboard, the launched URLs, the exit code. GoogleTest
// builds a new fixture for each test, so these records start out empty.
class MainWindowBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_.push_back(std::make_unique<WindowPlugin>());
    plugins_.push_back(std::make_unique<CommandPlugin>(app::handle_command));
    plugins_.push_back(std::make_unique<app::ReportingBridgePlugin>());
    // Stands in for starting the desktop's handler: it records the URL and reports success, so a
    // test sees exactly what would have been opened.
    plugins_.push_back(std::make_unique<OpenerPlugin>([this](const std::string& url) {
      launched.push_back(url);
      return Status{};
    }));
    plugins_.push_back(std::make_unique<ProcessPlugin>());
    plugins_.push_back(app::make_updater_plugin());
    // A plugin is added to the bridge before it is attached to the host. A failed ASSERT in SetUp
    // ends it at once, and GoogleTest then skips the test body.
    for (auto& p : plugins_) {
      ASSERT_TRUE(bridge_.add_plugin(*p).ok());
      p->attach(host);
    }
    bridge_.set_permissions({app::main_permissions()});
    bridge_.set_trusted_origins(trusted_page_origins(""));
  }

  // Nothing here waits: the answer must have arrived by the time dispatch returns. If it has not,
  // the result is a rejection reading "<no answer>", which fails the comparison instead of hanging
  // the test.
  Settled call(const std::string& op, nlohmann::json args = nlohmann::json::object()) {
    ReplyProbe probe;
    bridge_.dispatch(Sender{"main", "quorlan://app/index.html"},
                     nlohmann::json{{"op", op}, {"args", std::move(args)}}, probe.reply());
    return probe.outcome().value_or(rejected("<no answer>"));
  }

  // `host` takes the address of `shell`, so the shell is declared first and destroyed last.
  FakeShell shell;
  FakeHost host{&shell};
  std::vector<std::string> launched;

 private:
  // The bridge is given the plugins by reference and this vector owns them. Declared before
  // `bridge_`, it is destroyed after it.
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Bridge bridge_;
};

TEST_F(MainWindowBridge, ShowHideFocusAndCentreAreAccepted) {
  EXPECT_EQ(call("window.show"), resolved(nullptr));
  EXPECT_EQ(call("window.is_visible"), resolved(true));
  EXPECT_EQ(call("window.set_focus"), resolved(nullptr));
  EXPECT_EQ(call("window.center"), resolved(nullptr));
  EXPECT_EQ(call("window.hide"), resolved(nullptr));
  EXPECT_EQ(call("window.is_visible"), resolved(false));
  // Only calls that act on the window are logged; the two is_visible questions leave no entry.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"show", "set_focus", "center", "hide"}));
}

TEST_F(MainWindowBridge, OpsOutsideTheTableAreRefusedNamingTheOpAndDoNothing) {
  for (const char* op : {"window.set_position", "window.set_size", "window.close",
                         "window.start_dragging", "window.set_always_on_top", "reporting.capture",
                         "fs.read_file", "shell.execute", "process.kill", "opener.open_path"}) {
    // Each operation gets the same mixed arguments, so the answer must come from the permission
    // gate and not from a plugin missing a field. The fakes are checked after the loop to show
    // that nothing ran before the refusal.
    EXPECT_EQ(call(op, {{"x", 1}, {"y", 2}, {"message", "m"}, {"path", "/etc/passwd"}}),
              rejected(std::string("Operation \"") + op + "\" is not allowed in window \"main\""));
  }
  EXPECT_TRUE(shell.log.empty());
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(host.exit_code.has_value());
}

// "Not available" differs from "not allowed": the table lets these through, but no plugin answers
// them.
TEST_F(MainWindowBridge, GrantedButUnbuiltOpsSayTheyAreNotAvailable) {
  EXPECT_EQ(call("window.title"), rejected("Operation \"window.title\" is not available"));
  EXPECT_EQ(call("tray.new"), rejected("Operation \"tray.new\" is not available"));
}

TEST_F(MainWindowBridge, CopyTextPutsTheTextOnTheClipboard) {
  const std::string lines =
      "Maya Okafor — Wed 17 Dec 14:00–15:00, Europe/London\nRavi — Wed 17 Dec 19:45–20:45, "
      "Asia/Kathmandu";
  EXPECT_EQ(call("command.invoke", {{"command", "copy_text"}, {"args", {{"text", lines}}}}),
            resolved("true"));
  EXPECT_EQ(shell.clipboard, lines);
  // An empty text is a valid copy and replaces the earlier one. It is not the same as a clipboard
  // that was never set.
  EXPECT_EQ(call("command.invoke", {{"command", "copy_text"}, {"args", {{"text", ""}}}}),
            resolved("true"));
  EXPECT_EQ(shell.clipboard, "");
}

TEST_F(MainWindowBridge, CopyTextRefusesBadTextAndLeavesTheClipboardAlone) {
  struct Case {
    const char* what;
    nlohmann::json args;
    Settled expected;
  };
  // One byte over the limit, the smallest text that must be refused: 1048576 + 1 = 1048577, the
  // count the message reports.
  const std::string too_long(Shell::kMaxClipboardBytes + 1, 'x');
  for (const auto& c : {
           Case{"no text", nlohmann::json::object(),
                rejected(ErrorCode::invalid_argument, "copy_text needs {text: a text}")},
           Case{"a number",
                {{"text", 42}},
                rejected(ErrorCode::invalid_argument, "copy_text needs {text: a text}")},
           Case{"null",
                {{"text", nullptr}},
                rejected(ErrorCode::invalid_argument, "copy_text needs {text: a text}")},
           Case{"too long",
                {{"text", too_long}},
                rejected(ErrorCode::invalid_argument,
                         "text for the clipboard is too long (1048577 bytes, at most 1048576)")},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("command.invoke", {{"command", "copy_text"}, {"args", c.args}}), c.expected);
    // Still without a value, not merely empty: the shell was never asked to copy.
    EXPECT_FALSE(shell.clipboard.has_value());
  }
  // Here the arguments are good and the shell itself fails; its message reaches the page
  // unchanged.
  shell.clipboard_error = "the display has no clipboard";
  EXPECT_EQ(call("command.invoke", {{"command", "copy_text"}, {"args", {{"text", "x"}}}}),
            rejected("the display has no clipboard"));
}

TEST_F(MainWindowBridge, GetNetworkAnswersTheShellsViewOfTheMachinesNetwork) {
  // Asked again after each change of the fake, so an answer remembered from the first call would
  // fail.
  const auto get_network = [this] {
    return call("command.invoke", {{"command", "get_network"}, {"args", nlohmann::json::object()}});
  };
  EXPECT_EQ(get_network(), resolved("online"));
  shell.network = false;
  EXPECT_EQ(get_network(), resolved("offline"));
  shell.network = true;
  EXPECT_EQ(get_network(), resolved("online"));
}

TEST_F(MainWindowBridge, OpenerOpensOnlyHttpHttpsMailtoAndTel) {
  struct Case {
    const char* url;
    bool opens;
  };
  for (const auto& c :
       {Case{"https://127.0.0.1:7443/device-approval", true},
        Case{"http://example.com/a?b#c", true}, Case{"HTTPS://EXAMPLE.COM", true},
        Case{"mailto:team@example.com", true}, Case{"tel:+49301234567", true},
        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
        Case{"data:text/html,hi", false}, Case{"ftp://example.com", false},
        Case{"quorlan://app/index.html", false}, Case{" https://example.com", false},
        Case{"https://exa mple.com", false}, Case{"https:example.com", false},
        Case{"example.com", false}, Case{"", false}, Case{"--help", false}}) {
    // The loop shares one fixture, so the record is emptied or a URL opened by an earlier case
    // would still be in it.
    launched.clear();
    const Settled outcome = call("opener.open_url", {{"url", c.url}});
    EXPECT_EQ(outcome.ok, c.opens) << c.url << ": " << outcome;
    EXPECT_EQ(launched, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{})
        << c.url;
  }
  EXPECT_EQ(call("opener.open_url", {{"url", 42}}),
            rejected("opener.open_url needs a \"url\" text"));
  EXPECT_EQ(
      call("opener.open_url", {{"url", "javascript:x"}}),
      rejected("The URL scheme \"javascript\" is not allowed (only http, https, mailto and tel)"));
}

TEST_F(MainWindowBridge, TheUpdaterServesCheckAndDownloadAndInstallOnly) {
  // The page installs through updater.download_and_install alone.
  for (const char* op : {"updater.download", "updater.install"}) {
    // The answer is "not available" rather than "not allowed", so it is the lack of a handler that
    // stops these two, not the permission table.
    EXPECT_EQ(call(op, {{"rid", 1}}),
              rejected(std::string("Operation \"") + op + "\" is not available"))
        << op;
  }
  EXPECT_EQ(call("updater.download_and_install", {{"rid", "one"}}),
            rejected("updater.download_and_install needs the update's \"rid\""));
}

TEST_F(MainWindowBridge, ProcessExitPassesTheCodeAndRejectsNonIntegers) {
  EXPECT_EQ(call("process.exit", {{"code", "3"}}),
            rejected("process.exit needs an integer \"code\""));
  EXPECT_EQ(call("process.exit", {{"code", 1.5}}),
            rejected("process.exit needs an integer \"code\""));
  // 4294967295 is a whole number but exceeds the largest 32-bit int, 2147483647; narrowed without
  // a check it would usually become -1. The cases above show that the text "3" is not converted
  // and 1.5 is not rounded.
  EXPECT_EQ(call("process.exit", {{"code", 4294967295u}}),
            rejected("process.exit needs an integer \"code\""));
  // Checked before the valid call, since afterwards a code set by a rejected request could no
  // longer be told apart.
  EXPECT_FALSE(host.exit_code.has_value());
  EXPECT_EQ(call("process.exit", {{"code", 3}}), resolved(nullptr));
  EXPECT_EQ(host.exit_code, 3);
}

TEST_F(MainWindowBridge, ProcessRestartAsksTheShellToRelaunch) {
  EXPECT_EQ(call("process.restart"), resolved(nullptr));
  EXPECT_TRUE(host.restarted);
}

TEST(MainWindowConfig, OpensAtPopoverSizeWithoutTakingTheFocus) {
  const auto w = app::main_window();
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(360, 480));
  EXPECT_FALSE(w.focus);
}

// ---- the context ------------------------------------------------------------------

const AssetTable kEmpty{std::span<const AssetEntry>{}};

// A set of inputs that builds successfully; each test changes its own copy. The certificate text
// is only a stub, and the context still builds with it, so build_context does not parse the PEM.
app::ContextInputs inputs() {
  app::ContextInputs in;
  in.page = &assets::test_site();
  in.icons = &assets::icons();
  in.trusted_cert_pem = "-----BEGIN CERTIFICATE-----\n...";
  in.api_origin = "https://127.0.0.1:7443";
  return in;
}

TEST(Context, HoldsTheWindowPermissionsIconAndTrustForTheApiHostOnly) {
  auto context = app::build_context(inputs());
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->identity.identifier, "dev.quorlan.macos-app");
  ASSERT_EQ(context->windows.size(), 1u);
  EXPECT_TRUE(context->permissions.at(0).allows("window.center"));
  EXPECT_FALSE(context->default_icon_png.empty());
  EXPECT_EQ(context->trusted_host, "127.0.0.1");
  EXPECT_EQ(context->trusted_ports, std::vector<std::uint16_t>{7443});
}

TEST(Context, TheServicesCertificatesAreCheckedWhereverOnItsHostThePageFetches) {
  auto in = inputs();
  // Traced in order: 7443 is already there from the API origin and is not repeated,
  // sink.example.com is another host and adds nothing, 7499 is added, and the last origin has no
  // port, so https's default 443 is used. That gives {7443, 7499, 443}.
  in.connect_origins = {"https://key@127.0.0.1:7443/1", "https://key@sink.example.com/1",
                        "https://127.0.0.1:7499", "https://127.0.0.1"};
  auto context = app::build_context(in);
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->trusted_ports, (std::vector<std::uint16_t>{7443, 7499, 443}));
}

TEST(Context, TheEmbeddedPageMayFetchOnlyFromTheServiceAndTheErrorSink) {
  auto in = inputs();
  in.connect_origins = {"https://key@sink.example.com/1", "https://127.0.0.1:7499"};
  auto context = app::build_context(in);
  ASSERT_TRUE(context.ok()) << context.error().message;
  const std::string& csp = context->content_security_policy;
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(
      csp.find(
          "connect-src https://127.0.0.1:7443 https://sink.example.com https://127.0.0.1:7499;"),
      std::string::npos)
      << csp;
  // Images may come from the API origin but not from the other connect origins.
  EXPECT_NE(csp.find("img-src 'self' data: https://127.0.0.1:7443;"), std::string::npos) << csp;

  in.page = &kEmpty;
  in.dev_url = "http://localhost:1420";  // the development server's pages are its own
  context = app::build_context(in);
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->content_security_policy, "");
}

// The inputs are reset before each case, so each failure has a single cause: no page, no icon, or
// an API origin that does not parse.
TEST(Context, FailsWhenThePageOrTheIconIsMissing) {
  auto in = inputs();
  in.page = &kEmpty;
  auto no_page = app::build_context(in);
  ASSERT_FALSE(no_page.ok());
  EXPECT_NE(no_page.error().message.find("/index.html"), std::string::npos);

  in = inputs();
  in.icons = &kEmpty;
  EXPECT_FALSE(app::build_context(in).ok());

  in = inputs();
  in.api_origin = "not an origin";
  EXPECT_FALSE(app::build_context(in).ok());
}

TEST(Context, DevelopmentBuildsNeedNoEmbeddedPageAndAnEmptyCertificateMeansNoExtraTrust) {
  auto in = inputs();
  in.page = &kEmpty;
  // A development URL lifts the need for an embedded page; the same empty table without it makes
  // the build fail.
  in.dev_url = "http://localhost:1420";
  in.trusted_cert_pem.clear();
  auto context = app::build_context(in);
  ASSERT_TRUE(context.ok()) << context.error().message;
  // The API origin is still set, yet host and ports stay empty: without a certificate there is
  // nothing to trust them with.
  EXPECT_TRUE(context->trusted_host.empty());
  EXPECT_TRUE(context->trusted_cert_pem.empty());
  EXPECT_TRUE(context->trusted_ports.empty());
}

}  // namespace
}  // namespace quorlan::testing
