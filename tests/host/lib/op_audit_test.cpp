// Grants that no plugin serves: the rule on small tables, and the window
// "main" held to a written list so that a new plugin cannot quietly widen
// what the page may do.
#include "lib/op_audit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bridge_probe.h"
#include "lib/config.h"
#include "lib/plugins.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "shell/process.h"

namespace quorlan::testing {
namespace {

using namespace quorlan::shell;

// A plugin reduced to the op names it declares, which are what the unserved-op rule compares with
// the grants. Its handle() answers null at once, so a reply would never stay open.
struct Serves final : Plugin {
  Serves(std::string name, std::vector<std::string> ops) : name_(std::move(name)), ops_(ops) {}
  // The view points into name_, so it is valid only while the plugin lives.
  std::string_view name() const override { return name_; }
  std::vector<std::string> ops() const override { return ops_; }
  void handle(const Call&, Reply reply) override { reply.resolve(nullptr); }
  std::string name_;
  std::vector<std::string> ops_;
};

TEST(UnservedOps, AreTheGrantsNoPluginDeclaresInOrder) {
  const Serves a("a", {"a.one", "a.two"});
  const Serves b("b", {"b.one", "b.extra"});
  struct Case {
    std::vector<std::string> granted;
    // Borrowed pointers: the plugins a and b above outlive the table.
    std::vector<const Plugin*> plugins;
    std::vector<std::string> unserved;
  };
  // The result is sorted by name, not kept in grant order: "z.op" is granted before "a.three" but
  // comes after it. An op that is declared but not granted, such as "b.extra", is not reported. In
  // the last row no plugin is present and still only "command.invoke" is listed, so a grant for a
  // single command like "command.get_platform" does not count as unserved.
  for (const auto& c : {
           Case{{"a.one", "b.one"}, {&a, &b}, {}},
           Case{{"a.one", "z.op", "a.three", "b.one"}, {&a, &b}, {"a.three", "z.op"}},
           Case{{"b.one", "a.one"}, {&a}, {"b.one"}},
           Case{{"a.one"}, {}, {"a.one"}},
           Case{{}, {&a, &b}, {}},
           Case{{"command.invoke", "command.get_platform"}, {}, {"command.invoke"}},
       }) {
    EXPECT_EQ(app::unserved_ops(PermissionTable("main", c.granted), c.plugins), c.unserved);
  }
}

TEST(UnservedOps, AreLoggedOnOneLineAndNothingWhenAllAreServed) {
  const Serves a("a", {"a.one"});
  std::ostringstream some, none;
  // Three ops are granted and one is served, so the count is 2 and the names follow in sorted
  // order, parted by spaces: b.y before c.x.
  app::log_unserved_ops(some, PermissionTable("main", {"a.one", "c.x", "b.y"}), {&a});
  EXPECT_EQ(some.str(),
            "quorlan: window \"main\" is granted 2 op(s) that no plugin serves: b.y c.x\n");
  app::log_unserved_ops(none, PermissionTable("main", {"a.one"}), {&a});
  // When all grants are served the log stays empty, with no line reporting a count of zero.
  EXPECT_EQ(none.str(), "");
}

// What the window "main" is granted without any plugin serving it. A plugin
// that starts serving one of these, or a new grant, must change this list.
const std::vector<std::string> kUnservedInMain = {
    "app.bundle_type",
    "app.identifier",
    "app.name",
    "app.register_listener",
    "app.remove_listener",
    "app.shell_version",
    "app.version",
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    "image.from_bytes",
    "image.from_path",
    "image.from_rgba",
    "image.rgba",
    "image.size",
    "menu.append",
    "menu.create_default",
    "menu.get",
    "menu.insert",
    "menu.is_checked",
    "menu.is_enabled",
    "menu.items",
    "menu.new",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.remove_at",
    "menu.set_accelerator",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_checked",
    "menu.set_enabled",
    "menu.set_icon",
    "menu.set_text",
    "menu.text",
    "opener.reveal_item_in_dir",
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    "resources.close",
    "tray.get_by_id",
    "tray.new",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    "updater.download",
    "updater.install",
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    "window.available_monitors",
    "window.current_monitor",
    "window.cursor_position",
    "window.inner_position",
    "window.inner_size",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.list",
    "window.monitor_from_point",
    "window.outer_position",
    "window.outer_size",
    "window.primary_monitor",
    "window.scale_factor",
    "window.theme",
    "window.title",
    "window.toggle_maximize",
};

TEST(UnservedOps, OfTheWindowMainWithTheApplicationsPluginsAreTheWrittenList) {
  // The shell's own plugins and the application's, as start-up registers them.
  std::vector<std::unique_ptr<Plugin>> owned;
  // Real plugin classes are used here, not Serves, so that the result follows the ops they
  // actually declare. The callbacks they need are stubs, because only the declarations count for
  // the first check.
  owned.push_back(std::make_unique<WindowPlugin>());
  owned.push_back(std::make_unique<CommandPlugin>([](CommandRequest&) { return false; }));
  owned.push_back(std::make_unique<app::ReportingBridgePlugin>());
  // The stub reports success without opening anything, so the test has no effect on the desktop.
  owned.push_back(std::make_unique<OpenerPlugin>([](const std::string&) { return Status{}; }));
  owned.push_back(std::make_unique<ProcessPlugin>());
  owned.push_back(app::make_updater_plugin());
  // The audit takes plain pointers, so owned must keep the plugins alive for the whole test.
  std::vector<const Plugin*> plugins;
  for (const auto& p : owned) plugins.push_back(p.get());
  // Comparing vectors also compares order, so a new entry must go into the written list at its
  // sorted place; one put at the end would fail although the set of names is right.
  EXPECT_EQ(app::unserved_ops(app::main_permissions(), plugins), kUnservedInMain);

  // Each of them answers as not available; no plugin is reached.
  Bridge bridge;
  // The bridge is given the plugins by reference. It is declared after owned and is therefore
  // destroyed before them.
  for (const auto& p : owned) ASSERT_TRUE(bridge.add_plugin(*p).ok());
  // The same grants as in the audit are used, so an op in the list is permitted to "main" and its
  // rejection is about availability, not permission.
  bridge.set_permissions({app::main_permissions()});
  bridge.set_trusted_origins(trusted_page_origins(""));
  for (const auto& op : kUnservedInMain) {
    ReplyProbe probe;
    // The sender has to carry the window label of the permission table and a page address the
    // bridge accepts; otherwise the refusal would be about the sender and not about the op.
    bridge.dispatch(Sender{"main", "quorlan://app/index.html"},
                    nlohmann::json{{"op", op}, {"args", nlohmann::json::object()}}, probe.reply());
    // The whole message is compared, including the op's name. An op that gets no reply turns into
    // "<no answer>" and fails too, and the loop goes on to show all such ops in one run.
    EXPECT_EQ(probe.outcome().value_or(rejected("<no answer>")),
              rejected(not_available_message(op)));
  }
}

}  // namespace
}  // namespace quorlan::testing
