#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "bridge_probe.h"
#include "shell/app.h"

namespace quorlan::testing {
namespace {

using namespace quorlan::shell;

// Records the calls it receives; "probe.throw" throws, "probe.later" keeps the
// reply for the test to answer.
class ProbePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  std::vector<std::string> ops() const override {
    return {"probe.echo", "probe.throw", "probe.later", "probe.silent"};
  }
  void handle(const Call& call, Reply reply) override {
    // Recorded before any branch, so a call that throws or stays unanswered still shows up, and an
    // empty list proves that the plugin was not reached.
    calls.push_back(call.op + " " + call.args.dump());
    if (call.op == "probe.throw") throw std::runtime_error("boom");
    if (call.op == "probe.later") {
      // The kept copy holds the call open. Without it the last Reply would go away when handle
      // returns, and the call would be rejected as unanswered.
      kept.push_back(reply);
      return;
    }
    if (call.op == "probe.silent") return;  // drops the reply unanswered
    reply.resolve(call.args);
  }
  std::vector<std::string> calls;
  std::vector<Reply> kept;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge.add_plugin(probe).ok());
    ASSERT_TRUE(bridge.add_plugin(commands).ok());
    // "probe.undeclared" and "missing.op" are granted although no plugin declares them, so tests
    // can tell an op that is unavailable from one that is not permitted.
    bridge.set_permissions(
        {PermissionTable("main", {"probe.echo", "probe.throw", "probe.later", "probe.silent",
                                  "probe.undeclared", "command.invoke", "missing.op"})});
    bridge.set_trusted_origins({"quorlan://app", "http://localhost:1420"});
  }
  // Sends one message and returns its answer. It suits only ops that are answered by the time
  // dispatch returns; "probe.later" would fail the delivery count, so its test uses a ReplyProbe
  // directly.
  Settled send(std::string_view text, std::string_view window = "main",
               std::string_view page = "quorlan://app/index.html") {
    ReplyProbe r;
    bridge.dispatch(Sender{window, page}, text, r.reply());
    EXPECT_EQ(r.deliveries(), 1) << text;
    // The count check above does not stop the test, so a missing answer becomes a marker text that
    // fails the caller's comparison instead of an access to an empty optional.
    return r.outcome().value_or(rejected("<no answer>"));
  }

  // The order of these members matters. The command handler writes to commands_seen, so that comes
  // before commands, and bridge comes last so that it is destroyed before the plugins registered
  // with it.
  ProbePlugin probe;
  std::vector<std::string> commands_seen;
  CommandPlugin commands{[this](CommandRequest& request) {
    commands_seen.push_back(request.name + " " + request.args.dump());
    // Returning false without touching the reply tells CommandPlugin that the name is unknown, and
    // it then answers with the "not found" rejection itself.
    if (request.name != "known") return false;
    request.reply.resolve("answer");
    return true;
  }};
  Bridge bridge;
};

TEST_F(BridgeTest, MalformedMessagesAreRejectedWithAClearError) {
  struct Case {
    const char* message;
    const char* error;
  };
  for (const auto& c : {
           Case{"not json", "Malformed bridge message: not JSON"},
           Case{"", "Malformed bridge message: not JSON"},
           Case{"[1,2]", "Malformed bridge message: expected an object {op, args}"},
           Case{"null", "Malformed bridge message: expected an object {op, args}"},
           Case{"{}", "Malformed bridge message: \"op\" must be a text"},
           Case{R"({"op": 5})", "Malformed bridge message: \"op\" must be a text"},
           Case{R"({"op": ""})", "Malformed bridge message: \"op\" is not an operation name"},
           Case{R"({"op": "probe"})", "Malformed bridge message: \"op\" is not an operation name"},
           Case{R"({"op": "Probe.Echo"})",
                "Malformed bridge message: \"op\" is not an operation name"},
           Case{R"({"op": "probe..echo"})",
                "Malformed bridge message: \"op\" is not an operation name"},
           Case{R"({"op": "probe.echo."})",
                "Malformed bridge message: \"op\" is not an operation name"},
           Case{R"({"op": "probe.echo", "args": [1]})",
                "Malformed bridge message: \"args\" of \"probe.echo\" must be an object"},
           Case{R"({"op": "probe.echo", "args": "x"})",
                "Malformed bridge message: \"args\" of \"probe.echo\" must be an object"},
       }) {
    EXPECT_EQ(send(c.message), rejected(ErrorCode::invalid_argument, c.error)) << c.message;
  }
  EXPECT_TRUE(probe.calls.empty());
}

TEST_F(BridgeTest, DeeplyNestedOrHugeMessagesDoNotCrash) {
  // Builds 100000 nested arrays. The depth limit has to act before anything recurses through the
  // whole value, or the stack could run out.
  const std::string deep = R"({"op":"probe.echo","args":{"a":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}}";
  EXPECT_EQ(send(deep), rejected("Malformed bridge message: nested more than 64 levels deep"));
  // Brackets inside strings do not count.
  EXPECT_TRUE(send(R"({"op":"probe.echo","args":{"s":")" + std::string(1000, '[') + R"("}})").ok);
  // The name has a valid prefix and plain lower-case letters, so its length of over a million
  // characters is what makes it unacceptable. The error leaves the name out, which keeps the
  // answer short.
  const std::string long_op = R"({"op":"probe.)" + std::string(1 << 20, 'x') + R"("})";
  EXPECT_EQ(send(long_op), rejected("Malformed bridge message: \"op\" is not an operation name"));
}

TEST_F(BridgeTest, PermissionGateComesFirstAndNamesTheOp) {
  EXPECT_EQ(
      send(R"({"op": "probe.secret", "args": {}})"),
      rejected(ErrorCode::refused, "Operation \"probe.secret\" is not allowed in window \"main\""));
  // The args are an array, which an allowed window would see reported as malformed. The refusal
  // wins here, so a window without the permission learns nothing about the shape of its args.
  EXPECT_EQ(
      send(R"({"op": "probe.echo", "args": []})", "other"),
      rejected(ErrorCode::refused, "Operation \"probe.echo\" is not allowed in window \"other\""));
  EXPECT_TRUE(probe.calls.empty());
}

TEST_F(BridgeTest, AllowedCallsReachThePluginWithObjectArgs) {
  EXPECT_EQ(send(R"({"op": "probe.echo", "args": {"a": [1, "two"]}})"),
            resolved({{"a", {1, "two"}}}));
  // Missing args and null args both reach the plugin as an empty object, so a handler can rely on
  // getting an object.
  EXPECT_EQ(send(R"({"op": "probe.echo"})"), resolved(nlohmann::json::object()));
  EXPECT_EQ(send(R"({"op": "probe.echo", "args": null})"), resolved(nlohmann::json::object()));
  EXPECT_EQ(probe.calls.size(), 3u);
}

TEST_F(BridgeTest, AllowedOpsWithoutAPluginAreNotAvailable) {
  EXPECT_EQ(send(R"({"op": "missing.op"})"),
            rejected(ErrorCode::not_found, "Operation \"missing.op\" is not available"));
  // A plugin is handed only the ops it declares.
  EXPECT_EQ(send(R"({"op": "probe.undeclared"})"),
            rejected(ErrorCode::not_found, "Operation \"probe.undeclared\" is not available"));
  EXPECT_TRUE(probe.calls.empty());
}

TEST(Rejection, ReachesThePageAsCodeAndMessageInJson) {
  struct Case {
    Error error;
    const char* text;
  };
  for (const auto& c : {
           Case{make_error(ErrorCode::not_found, "Command \"x\" not found"),
                R"({"code":"not_found","message":"Command \"x\" not found"})"},
           Case{make_error("plain"), R"({"code":"failed","message":"plain"})"},
           Case{make_error(ErrorCode::bad_signature, "line\nbreak"),
                R"({"code":"bad_signature","message":"line\nbreak"})"},
           // Text that is not UTF-8 is replaced, never a failure to answer.
           Case{make_error(ErrorCode::io, "bad \xff byte"),
                "{\"code\":\"io\",\"message\":\"bad \xef\xbf\xbd byte\"}"},
       }) {
    // The code travels as its text name, and an error made without a code is sent as "failed".
    // Quotes and line breaks in the message are escaped by the JSON encoding.
    EXPECT_EQ(rejection_text(c.error), c.text) << c.error.message;
  }
}

TEST_F(BridgeTest, OnlyTheAppsOwnPagesMayCallAndNothingOfAForeignCallIsRead) {
  struct Case {
    const char* page;
    bool trusted;
  };
  for (const auto& c : {
           Case{"quorlan://app/index.html", true},
           Case{"quorlan://app/", true},
           Case{"QUORLAN://APP/index.html#x", true},
           Case{"http://localhost:1420/index.html", true},
           Case{"https://127.0.0.1:7499/foreign.html", false},
           Case{"https://evil.example/quorlan://app/", false},
           Case{"quorlan://app.evil/index.html", false},
           Case{"quorlan://app:1/index.html", false},
           Case{"quorlan://app@evil/index.html", false},
           Case{"http://localhost:1421/", false},
           Case{"https://localhost:1420/", false},
           Case{"about:blank", false},
           Case{"data:text/html,<script>x</script>", false},
           Case{"", false},
       }) {
    // Three messages go out from each page: a valid one, one that is not JSON and a command. A
    // foreign page must get the same refusal for all three, which shows that the origin is judged
    // before the text is parsed.
    SCOPED_TRACE(c.page);
    const Settled echoed = send(R"({"op": "probe.echo", "args": {"a": 1}})", "main", c.page);
    const Settled malformed = send("not json", "main", c.page);
    const Settled command =
        send(R"({"op": "command.invoke", "args": {"command": "known"}})", "main", c.page);
    if (c.trusted) {
      EXPECT_EQ(echoed, resolved({{"a", 1}}));
      EXPECT_EQ(malformed, rejected("Malformed bridge message: not JSON"));
      EXPECT_EQ(command, resolved("answer"));
    } else {
      const Settled refused = rejected(foreign_page_message(c.page));
      EXPECT_EQ(echoed, refused);
      EXPECT_EQ(malformed, refused);
      EXPECT_EQ(command, refused);
    }
  }
  // Four of the pages are trusted, and each accounts for one echo and one command. A higher count
  // would mean that a foreign page got through.
  EXPECT_EQ(probe.calls.size(), 4u);
  EXPECT_EQ(commands_seen.size(), 4u);
}

TEST_F(BridgeTest, TheForeignPageRefusalNamesThePage) {
  // For a page with an origin the refusal quotes the origin alone, without path or query. A page
  // such as about:blank has none, so its URL is quoted instead.
  EXPECT_EQ(send(R"({"op": "probe.echo"})", "main", "https://127.0.0.1:7499/foreign.html?x=1"),
            rejected("Bridge call refused: the page \"https://127.0.0.1:7499\" is not the app's "
                     "own page, and only that page may call the host"));
  EXPECT_EQ(send(R"({"op": "probe.echo"})", "main", "about:blank"),
            rejected("Bridge call refused: the page \"about:blank\" is not the app's own page, "
                     "and only that page may call the host"));
  const std::string long_page = "data:" + std::string(500, 'x');
  EXPECT_EQ(send(R"({"op": "probe.echo"})", "main", long_page),
            rejected(foreign_page_message(long_page)));
  // The page has 500 repeated letters, and no run of 129 may appear in the message, so a long URL
  // is cut before it is quoted.
  EXPECT_EQ(foreign_page_message(long_page).find(std::string(129, 'x')), std::string::npos);
}

TEST_F(BridgeTest, ABridgeWithoutTrustedOriginsRefusesEveryPage) {
  // Replaces the list from SetUp. An empty list means that no page is trusted, not that the check
  // is off.
  bridge.set_trusted_origins({});
  EXPECT_EQ(send(R"({"op": "probe.echo"})"),
            rejected(foreign_page_message("quorlan://app/index.html")));
  EXPECT_TRUE(probe.calls.empty());
}

TEST(Bridge, APluginMayDeclareOnlyOpsOfItsOwnPrefix) {
  struct Declares final : Plugin {
    explicit Declares(std::vector<std::string> ops) : ops_(std::move(ops)) {}
    std::string_view name() const override { return "probe"; }
    std::vector<std::string> ops() const override { return ops_; }
    void handle(const Call&, Reply) override {}
    std::vector<std::string> ops_;
  };
  // Each list holds an op that breaks the rule: another plugin's prefix, no dot, nothing after the
  // dot, a longer name that merely starts with "probe", or upper case. In the last list one bad op
  // is enough to refuse the whole plugin.
  for (const auto& ops : std::vector<std::vector<std::string>>{
           {"process.exit"}, {"probe"}, {"probe."}, {"prober.x"}, {"probe.ok", "Probe.X"}}) {
    Declares plugin(ops);
    // A new bridge for each case keeps a repeated plugin name from being the reason for the
    // refusal.
    Bridge bridge;
    EXPECT_FALSE(bridge.add_plugin(plugin).ok()) << ops.back();
  }
  Declares fine({"probe.a", "probe.b_2"});
  Bridge bridge;
  EXPECT_TRUE(bridge.add_plugin(fine).ok());
}

TEST_F(BridgeTest, APluginExceptionBecomesARejection) {
  // The exception must not leave dispatch. Its what() text ends up in the rejection, after the
  // name of the op.
  EXPECT_EQ(send(R"({"op": "probe.throw"})"), rejected("Operation \"probe.throw\" failed: boom"));
}

TEST_F(BridgeTest, AnUnansweredCallIsRejectedWhenItsReplyIsDropped) {
  // The plugin returns without answering, so the last copy of the Reply is destroyed unanswered,
  // and that destruction sends the rejection. A page is therefore not left waiting.
  EXPECT_EQ(send(R"({"op": "probe.silent"})"),
            rejected("The operation finished without an answer"));
}

TEST_F(BridgeTest, OnlyTheFirstAnswerCounts) {
  ReplyProbe r;
  bridge.dispatch(Sender{"main", "quorlan://app/index.html"},
                  std::string_view(R"({"op": "probe.later"})"), r.reply());
  ASSERT_EQ(probe.kept.size(), 1u);
  // The kept copy is still alive, so neither an answer nor the rejection for a dropped reply may
  // have been sent yet.
  EXPECT_FALSE(r.outcome().has_value());
  probe.kept[0].resolve(1);
  probe.kept[0].reject(make_error("late"));
  probe.kept[0].resolve(2);
  probe.kept.clear();  // dropping an answered reply sends nothing more
  EXPECT_EQ(r.outcome(), resolved(1));
  EXPECT_EQ(r.deliveries(), 1);
}

TEST(Reply, AnswersFromAWorkerAreDeliveredOnTheMainLoop) {
  // Plays the part of the main loop: the Reply's second argument queues tasks here, and nothing
  // runs them until the test does.
  std::deque<std::function<void()>> main_loop;
  std::mutex mutex;
  std::optional<Settled> seen;
  std::thread::id delivered_on;
  Reply reply(
      [&](Result<nlohmann::json> o) {
        seen = settled(o);
        delivered_on = std::this_thread::get_id();
      },
      [&](std::function<void()> task) {
        // The push happens on the worker thread. The test reads the queue without the lock only
        // after join, when the worker can no longer touch it.
        std::lock_guard lock(mutex);
        main_loop.push_back(std::move(task));
      });
  std::thread worker([reply] { reply.resolve({{"available", false}}); });
  worker.join();
  EXPECT_FALSE(seen.has_value());  // nothing until the main loop runs
  for (auto& task : main_loop) task();
  EXPECT_EQ(seen, resolved({{"available", false}}));
  // The answer was given on the worker, yet the delivery function ran on the thread that drained
  // the queue.
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
}

TEST_F(BridgeTest, CommandsAreHandedToTheHandlerByName) {
  EXPECT_EQ(send(R"({"op": "command.invoke", "args": {"command": "known", "args": {}}})"),
            resolved("answer"));
  EXPECT_EQ(send(R"({"op": "command.invoke", "args": {"command": "unknown"}})"),
            rejected("Command \"unknown\" not found"));
  EXPECT_EQ(send(R"({"op": "command.invoke", "args": {}})"),
            rejected("command.invoke needs a \"command\" text"));
  EXPECT_EQ(send(R"({"op": "command.invoke", "args": {"command": 7}})"),
            rejected("command.invoke needs a \"command\" text"));
  EXPECT_EQ(send(R"({"op": "command.invoke", "args": {"command": "known", "args": [1]}})"),
            rejected("The arguments of a command must be an object"));
  // Only the two well-formed calls reached the handler; a missing or numeric command name and
  // array args were rejected earlier. The "unknown" call sent no args and still shows an empty
  // object.
  EXPECT_EQ(commands_seen, (std::vector<std::string>{"known {}", "unknown {}"}));

  const std::string long_name(5000, 'c');
  const Settled outcome =
      send(R"({"op": "command.invoke", "args": {"command": ")" + long_name + R"("}})");
  // A name quoted in an error is cut to 128 characters plus "...", so a name of 5000 characters
  // does not come back in full.
  EXPECT_EQ(outcome, rejected("Command \"" + long_name.substr(0, 128) + "...\" not found"));
}

TEST(Builder, RefusesInvalidAndRepeatedPluginNames) {
  struct Named final : Plugin {
    explicit Named(std::string n) : n_(std::move(n)) {}
    std::string_view name() const override { return n_; }
    std::vector<std::string> ops() const override { return {}; }
    void handle(const Call&, Reply) override {}
    std::string n_;
  };
  Builder builder;
  EXPECT_TRUE(builder.plugin(std::make_unique<Named>("opener")).ok());
  EXPECT_FALSE(builder.plugin(std::make_unique<Named>("opener")).ok());
  // A plugin name is also the prefix of its ops, so a dot in it would blur where the prefix ends.
  // Upper case, a leading digit, a hyphen and an empty name are refused as well.
  for (const char* bad : {"", "Opener", "1st", "open.er", "op-ener"}) {
    EXPECT_FALSE(builder.plugin(std::make_unique<Named>(bad)).ok()) << bad;
  }
  EXPECT_FALSE(builder.plugin(nullptr).ok());
  // Only the first "opener" stays; a refused plugin must leave the builder's list as it was.
  EXPECT_EQ(builder.plugins().size(), 1u);
}

TEST(OriginHost, TakesTheHostOfAnOrigin) {
  struct Case {
    const char* origin;
    const char* host;
  };
  for (const auto& c : {Case{"https://127.0.0.1:7443", "127.0.0.1"},
                        Case{"https://api.quorlan.dev", "api.quorlan.dev"},
                        Case{"https://[::1]:7443", "::1"}, Case{"https://user@host:1/path", "host"},
                        Case{"127.0.0.1:7443", ""}, Case{"", ""}, Case{"https://[::1", ""}}) {
    // Port, path, user part and IPv6 brackets are removed. Text without a scheme, or with a
    // bracket that is not closed, gives an empty host.
    EXPECT_EQ(origin_host(c.origin), c.host) << c.origin;
  }
}

TEST(OriginPort, TakesThePortOfAnHttpsOriginOr443) {
  struct Case {
    const char* origin;
    std::uint16_t port;
  };
  for (const auto& c :
       {Case{"https://127.0.0.1:7443", 7443}, Case{"https://api.quorlan.dev", 443},
        Case{"https://[::1]:7499/x", 7499}, Case{"https://[::1]", 443},
        Case{"https://key@127.0.0.1:7443/1", 7443}, Case{"https://host:65535", 65535},
        Case{"https://host:65536", 0}, Case{"https://host:0", 0}, Case{"https://host:", 0},
        Case{"https://host:74a3", 0}, Case{"http://127.0.0.1:7443", 0}, Case{"127.0.0.1:7443", 0},
        Case{"", 0}}) {
    EXPECT_EQ(origin_port(c.origin), c.port) << c.origin;
  }
}

}  // namespace
}  // namespace quorlan::testing

namespace quorlan::testing {
namespace {

using namespace quorlan::shell;

TEST(BridgeCommandGrants, ATableThatNamesCommandsAllowsOnlyThose) {
  std::vector<std::string> seen;
  CommandPlugin commands{[&seen](CommandRequest& request) {
    seen.push_back(request.name);
    request.reply.resolve("done");
    return true;
  }};
  Bridge bridge;
  ASSERT_TRUE(bridge.add_plugin(commands).ok());
  // "command.granted" names no op of a plugin; it grants the command called "granted". Listing any
  // such name turns "command.invoke" from an open channel into a restricted one for that window.
  bridge.set_permissions({PermissionTable("main", {"command.invoke", "command.granted"}),
                          PermissionTable("open", {"command.invoke"})});
  bridge.set_trusted_origins({"quorlan://app"});
  // The command name is pasted into the JSON text as it is, so pass only names that need no
  // escaping.
  auto send = [&bridge](std::string_view window, const std::string& command) {
    ReplyProbe r;
    const std::string message =
        R"({"op": "command.invoke", "args": {"command": ")" + command + "\"}}";
    bridge.dispatch(Sender{window, "quorlan://app/index.html"}, std::string_view(message),
                    r.reply());
    return r.outcome().value_or(rejected("<no answer>"));
  };
  EXPECT_EQ(send("main", "granted"), resolved("done"));
  EXPECT_EQ(send("main", "other"), rejected("Command \"other\" is not allowed in window \"main\""));
  // "command.invoke" in the table grants the op itself and must not be read as a grant for a
  // command called "invoke".
  EXPECT_EQ(send("main", "invoke"),
            rejected("Command \"invoke\" is not allowed in window \"main\""));
  // A table that names no command keeps the open channel.
  EXPECT_EQ(send("open", "other"), resolved("done"));
  // The two refused commands are absent, so the grant is checked before the handler runs.
  EXPECT_EQ(seen, (std::vector<std::string>{"granted", "other"}));
}

}  // namespace
}  // namespace quorlan::testing
