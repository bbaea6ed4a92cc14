/*
 * Runs the tray, window, menu and setup handlers against a fake shell and checks what they did.
 * The fake writes each window operation, emitted event and exit to `log` in order, while the
 * handlers print to a string stream, so a test compares both in full. Tables cover the plain event
 * and placement cases; single tests cover a missing window, a missing tray icon and failing calls.
 * The setup tests also send clicks through the handler that setup installed, which ties the two
 * halves together.
 */
#include "lib/hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "fake_shell.h"

namespace quorlan::shell {
// Lets a failed comparison show a position as "(980, 28)" rather than raw bytes. GoogleTest finds
// it by argument-dependent lookup, so it has to stay in the namespace of PhysicalPosition.
inline void PrintTo(const PhysicalPosition& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
}  // namespace quorlan::shell

namespace quorlan::testing {
namespace {

using app::on_tray_event;
using app::on_window_event;
using Log = std::vector<std::string>;

// Both lines are compared with the whole stream, so the leading spaces and the newline are part of
// what is checked.
const std::string kPressLine = "  ⏬ Left click DOWN (ignoring)\n";
const std::string kNotFound = "  ❌ Window not found!\n";

// Takes signed coordinates and unsigned sizes, which lets the placement cases reach the limits of
// both types.
Rect physical(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return Rect{PhysicalPosition{x, y}, PhysicalSize{w, h}};
}

TrayEvent left(ButtonState state) { return tray_event::Click{MouseButton::Left, state}; }

// ---- tray clicks ------------------------------------------------------------------

struct TrayCase {
  const char* name;
  TrayEvent event;
  bool visible;
  Log expected_ops;
  std::string expected_output;
};

// The plain TEST(TrayClick, ...) cases below share this name but not the fixture. The instantiated
// suite is called Events/TrayClick, so the two kinds do not clash.
class TrayClick : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayClick, TogglesAndPlacesThePopover) {
  const auto& c = GetParam();
  FakeShell shell;
  shell.main->visible = c.visible;
  // An icon at (1000, 0) that is 24 high puts the popover at 1000 - 20 = 980 and 0 + 24 + 4 = 28,
  // hence "set_position 980,28" in the table.
  shell.tray->rect_result = std::optional<Rect>{physical(1000, 0, 24, 24)};
  std::ostringstream out;
  on_tray_event(shell, c.event, out);
  EXPECT_EQ(shell.log, c.expected_ops);
  EXPECT_EQ(out.str(), c.expected_output);
}

// Only the release of the left button acts. It reads the visibility first: a hidden window is
// placed, shown and focused in that order, and a visible one is just hidden, with no move. A left
// press prints its line, and the remaining events neither act nor print.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayClick,
    ::testing::Values(
        TrayCase{"left_press_only_prints", left(ButtonState::Down), false, {}, kPressLine},
        TrayCase{
            "left_press_while_visible_only_prints", left(ButtonState::Down), true, {}, kPressLine},
        TrayCase{"release_while_hidden_places_shows_focuses",
                 left(ButtonState::Up),
                 false,
                 {"set_position 980,28", "show", "set_focus"},
                 ""},
        TrayCase{"release_while_visible_hides_without_moving",
                 left(ButtonState::Up),
                 true,
                 {"hide"},
                 ""},
        TrayCase{
            "right_press", tray_event::Click{MouseButton::Right, ButtonState::Down}, false, {}, ""},
        TrayCase{
            "right_release", tray_event::Click{MouseButton::Right, ButtonState::Up}, false, {}, ""},
        TrayCase{"middle_release",
                 tray_event::Click{MouseButton::Middle, ButtonState::Up},
                 true,
                 {},
                 ""},
        TrayCase{"double_click", tray_event::DoubleClick{MouseButton::Left}, false, {}, ""},
        TrayCase{"pointer_enter", tray_event::Enter{}, false, {}, ""},
        TrayCase{"pointer_move", tray_event::Move{}, true, {}, ""},
        TrayCase{"pointer_leave", tray_event::Leave{}, false, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The window starts hidden. The first press leaves it so, its release shows it, and the second
// pair hides it again, with one printed line for each press.
TEST(TrayClick, PressThenReleaseTogglesOnlyOnRelease) {
  FakeShell shell;
  std::ostringstream out;
  on_tray_event(shell, left(ButtonState::Down), out);
  EXPECT_FALSE(shell.main->visible);
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_TRUE(shell.main->visible);
  on_tray_event(shell, left(ButtonState::Down), out);
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_FALSE(shell.main->visible);
  EXPECT_EQ(out.str(), kPressLine + kPressLine);
}

TEST(TrayClick, WithoutAnIconRectangleTheWindowIsCentred) {
  // Two ways of having no position: a query that succeeds without a rectangle and a query that
  // fails. Both lead to centring, and the error text is not printed.
  for (auto rect : {Result<std::optional<Rect>>(std::optional<Rect>{}),
                    Result<std::optional<Rect>>(make_error("no geometry"))}) {
    FakeShell shell;
    shell.tray->rect_result = rect;
    std::ostringstream out;
    on_tray_event(shell, left(ButtonState::Up), out);
    EXPECT_EQ(shell.log, (Log{"center", "show", "set_focus"}));
    EXPECT_EQ(out.str(), "");
  }
}

TEST(TrayClick, WithoutTheTrayIconTheWindowIsShownUnmoved) {
  FakeShell shell;
  // With no icon at all there is nothing to ask for a rectangle, and the window is not centred
  // either, unlike in the test above.
  shell.tray.reset();
  std::ostringstream out;
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_EQ(shell.log, (Log{"show", "set_focus"}));
}

TEST(TrayClick, MissingWindowPrintsNotFound) {
  FakeShell shell;
  shell.main.reset();
  std::ostringstream out;
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_EQ(out.str(), kNotFound);
}

TEST(TrayClick, UnknownVisibilityPrintsTheErrorAndDoesNothing) {
  FakeShell shell;
  // Without knowing whether the window is visible, the handler cannot choose between showing and
  // hiding, so it reports the error and leaves the window alone.
  shell.main->visibility_error = "window state unavailable";
  std::ostringstream out;
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_EQ(out.str(), "  Error: window state unavailable\n");
  EXPECT_TRUE(shell.log.empty());
}

TEST(TrayClick, FailingWindowOperationsDoNotStopTheRemainingSteps) {
  FakeShell shell;
  // Each operation is logged and then fails. A failed move must not keep the popover from being
  // shown and focused, and these failures are not printed, unlike a failed visibility query.
  shell.main->operations_fail = true;
  shell.tray->rect_result = std::optional<Rect>{physical(1000, 0, 24, 24)};
  std::ostringstream out;
  on_tray_event(shell, left(ButtonState::Up), out);
  EXPECT_EQ(shell.log, (Log{"set_position 980,28", "show", "set_focus"}));
  EXPECT_EQ(out.str(), "");
}

// ---- placement arithmetic --------------------------------------------------------

struct PlacementCase {
  const char* name;
  Rect icon;
  PhysicalPosition expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// The position is x - 20 and y + height + 4; the width plays no part. For (10, 5) with size 300 by
// 22 that is -10 and 31.
TEST_P(Placement, SitsTwentyLeftAndFourBelowTheIcon) {
  EXPECT_EQ(app::popover_position(GetParam().icon), GetParam().expected);
}

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

// Logical values are converted one by one, without scaling: fractions are cut toward zero, NaN
// becomes 0, and huge values stop at the 32-bit limits. In the huge case y becomes kMin and the
// height kMax, which add up to -1, and the gap of 4 gives 3. The sums are clamped as well: kMin +
// 5 - 20 stays at kMin, and kMax - 10 + 24 + 4 stays at kMax, where plain 32-bit arithmetic would
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, Placement,
    ::testing::Values(
        PlacementCase{"physical", physical(1000, 0, 24, 24), {980, 28}},
        PlacementCase{"physical_width_is_ignored", physical(10, 5, 300, 22), {-10, 31}},
        PlacementCase{"logical_truncates_toward_zero",
                      Rect{LogicalPosition{1000.9, -0.9}, LogicalSize{24, 24.99}},
                      {980, 28}},
        PlacementCase{"logical_is_not_scaled",
                      Rect{LogicalPosition{500, 10}, LogicalSize{12, 12}},
                      {480, 26}},
        PlacementCase{
            "logical_nan_counts_as_zero",
            Rect{LogicalPosition{std::nan(""), std::nan("")}, LogicalSize{0, std::nan("")}},
            {-20, 4}},
        PlacementCase{"logical_huge_saturates",
                      Rect{LogicalPosition{1e300, -1e300}, LogicalSize{0, 1e300}},
                      {kMax - 20, 3}},
        PlacementCase{"left_edge_saturates", physical(kMin + 5, 0, 24, 24), {kMin, 28}},
        PlacementCase{"bottom_saturates", physical(0, kMax - 10, 24, 24), {-20, kMax}},
        PlacementCase{"huge_unsigned_height_saturates",
                      physical(0, 0, 1, std::numeric_limits<std::uint32_t>::max()),
                      {-20, kMax}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- focus changes -------------------------------------------------------------------

struct FocusCase {
  const char* name;
  WindowEvent event;
  bool visible;
  Log expected_ops;
};

class WindowEvents : public ::testing::TestWithParam<FocusCase> {};

TEST_P(WindowEvents, OnlyFocusLossWhileVisibleHides) {
  const auto& c = GetParam();
  FakeShell shell;
  shell.main->visible = c.visible;
  std::ostringstream out;
  on_window_event(shell, c.event, out);
  EXPECT_EQ(shell.log, c.expected_ops);
  EXPECT_EQ(out.str(), "");
}

// Focus loss hides only a visible window, so a hidden one gets no second "hide". A close request
// also hides it, while gaining focus, moving, resizing, a theme change and destruction leave the
// log empty.
INSTANTIATE_TEST_SUITE_P(
    Events, WindowEvents,
    ::testing::Values(
        FocusCase{"loss_while_visible_hides", window_event::Focused{false}, true, {"hide"}},
        FocusCase{"loss_while_hidden_does_nothing", window_event::Focused{false}, false, {}},
        FocusCase{"gain_while_visible_keeps_it", window_event::Focused{true}, true, {}},
        FocusCase{"gain_while_hidden_keeps_it", window_event::Focused{true}, false, {}},
        FocusCase{"close_request_hides", window_event::CloseRequested{}, true, {"hide"}},
        FocusCase{"move_ignored", window_event::Moved{}, true, {}},
        FocusCase{"resize_ignored", window_event::Resized{}, true, {}},
        FocusCase{"theme_change_ignored", window_event::ThemeChanged{}, true, {}},
        FocusCase{"destroyed_ignored", window_event::Destroyed{}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowEvents, FocusChangeWithoutTheWindowPrintsNotFound) {
  FakeShell shell;
  shell.main.reset();
  std::ostringstream out;
  on_window_event(shell, window_event::Focused{false}, out);
  EXPECT_EQ(out.str(), kNotFound);
  // A fresh stream, because `out` already holds the not-found line. An event that the handler
  // ignores must not complain about the missing window.
  std::ostringstream quiet;
  on_window_event(shell, window_event::Moved{}, quiet);
  EXPECT_EQ(quiet.str(), "");
}

TEST(WindowEvents, UnknownVisibilityPrintsTheError) {
  FakeShell shell;
  shell.main->visible = true;
  // The error takes precedence over `visible`: the handler must not hide on a state it could not
  // read.
  shell.main->visibility_error = "gone";
  std::ostringstream out;
  on_window_event(shell, window_event::Focused{false}, out);
  EXPECT_EQ(out.str(), "  Error: gone\n");
  EXPECT_TRUE(shell.log.empty());
}

// ---- the application menu ---------------------------------------------------------------

void choose(FakeShell& shell, const std::vector<TrayMenuItem>& menu, const char* label) {
  // Labels are compared as exact text, including the "…" character, and the first match is
  // activated.
  for (const auto& item : menu) {
    if (item.label == label) return item.activate(shell);
  }
  // FAIL() returns from the enclosing function, which works only because this helper returns void.
  // It ends the helper and not the calling test.
  FAIL() << "no menu item " << label;
}

TEST(AppMenu, HoldsOpenCheckForUpdatesAndQuitInThatOrder) {
  std::ostringstream out;
  // The items print to `out` when they are activated, not when the menu is built, so the stream
  // has to outlive the menu.
  const auto menu = app::app_menu(out);
  std::vector<std::string> labels;
  for (const auto& item : menu) labels.push_back(item.label);
  EXPECT_EQ(labels, (Log{"Open Quorlan", "Check for Updates…", "Quit Quorlan"}));
}

TEST(AppMenu, ItemsActOnThePopoverAndTheApp) {
  struct Case {
    const char* item;
    bool visible;
    Log expected_ops;
  };
  // "Open Quorlan" toggles like a left click. The update item only ever shows: a visible window
  // stays as it is, and a hidden one is shown before the event is emitted. Quitting exits with
  // code 0 and does not hide the window first.
  for (const auto& c : {
           Case{"Open Quorlan", false, {"set_position 980,28", "show", "set_focus"}},
           Case{"Open Quorlan", true, {"hide"}},  // a left click toggles
           Case{"Check for Updates…",
                false,
                {"set_position 980,28", "show", "set_focus", "emit app.check_for_updates null"}},
           Case{"Check for Updates…", true, {"emit app.check_for_updates null"}},
           Case{"Quit Quorlan", true, {"exit 0"}},
       }) {
    SCOPED_TRACE(std::string(c.item) + (c.visible ? " while visible" : " while hidden"));
    FakeShell shell;
    shell.main->visible = c.visible;
    shell.tray->rect_result = std::optional<Rect>{physical(1000, 0, 24, 24)};
    std::ostringstream out;
    choose(shell, app::app_menu(out), c.item);
    EXPECT_EQ(shell.log, c.expected_ops);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(AppMenu, CheckForUpdatesWithoutTheWindowStillTellsThePage) {
  FakeShell shell;
  // The missing window is reported, but the event still goes out: showing the popover and telling
  // the page are separate steps.
  shell.main.reset();
  std::ostringstream out;
  choose(shell, app::app_menu(out), "Check for Updates…");
  EXPECT_EQ(shell.log, (Log{"emit app.check_for_updates null"}));
  EXPECT_EQ(out.str(), kNotFound);
}

// ---- setup -----------------------------------------------------------------------------

TEST(Setup, HidesTheWindowAndCreatesTheTemplateTrayIcon) {
  FakeShell shell;
  shell.main->visible = true;
  // The fake shell's files are plain text: "PNG 44x44" yields a picture 44 wide, while "garbage"
  // in the failure table is refused as not a picture.
  shell.files["/app/icons/tray-icon.png"] = "PNG 44x44";
  std::ostringstream out;
  ASSERT_TRUE(app::setup(shell, out).ok());
  EXPECT_FALSE(shell.main->visible);
  // Stops the test here if no icon was created, since the lines below read through the optional.
  ASSERT_TRUE(shell.created.has_value());
  EXPECT_EQ(shell.created->id, "main-tray");
  EXPECT_TRUE(shell.created->is_template);
  EXPECT_EQ(shell.created->tooltip, "Quorlan");
  EXPECT_EQ(shell.created->image.width, 44u);
  EXPECT_EQ(shell.created->menu.size(), 3u);

  // The icon's handler is the tray-click handler, printing to the same stream.
  shell.created->on_event(shell, left(ButtonState::Down));
  // The press before it only prints. This release shows the window that setup had hidden, so the
  // single press line is all that the stream holds.
  shell.created->on_event(shell, left(ButtonState::Up));
  EXPECT_TRUE(shell.main->visible);
  EXPECT_EQ(out.str(), kPressLine);
}

TEST(Setup, MissingTrayImageUsesTheDefaultWindowIcon) {
  FakeShell shell;
  std::ostringstream out;
  ASSERT_TRUE(app::setup(shell, out).ok());
  ASSERT_TRUE(shell.created.has_value());
  // The default icon is told apart by its width of 1024, against 44 for the tray picture. A
  // missing picture is no error, and nothing is printed about it.
  EXPECT_EQ(shell.created->image.width, 1024u);
  EXPECT_EQ(out.str(), "");
}

TEST(Setup, NamesTheSymbolicIconOnlyWhenTheBundleHasIt) {
  // Both rounds have the PNG, and only the symbolic SVG comes and goes, so a difference in the
  // result can come from nothing else.
  for (const bool bundled : {true, false}) {
    SCOPED_TRACE(bundled ? "bundled" : "missing");
    FakeShell shell;
    shell.files["/app/icons/tray-icon.png"] = "PNG 44x44";
    if (bundled)
      shell.files["/app/icons/hicolor/scalable/apps/quorlan-tray-symbolic.svg"] = "<svg/>";
    std::ostringstream out;
    ASSERT_TRUE(app::setup(shell, out).ok());
    ASSERT_TRUE(shell.created.has_value());
    EXPECT_EQ(shell.created->icon_name, bundled ? "quorlan-tray-symbolic" : "");
    // The theme path is the folder that holds "hicolor", not the folder of the SVG. Name and path
    // are set together or are both empty.
    EXPECT_EQ(shell.created->icon_theme_path, bundled ? "/app/icons" : "");
    // The picture stays the fallback either way.
    EXPECT_EQ(shell.created->image.width, 44u);
  }
}

TEST(Setup, MissingWindowIsSkippedSilently) {
  FakeShell shell;
  shell.main.reset();
  std::ostringstream out;
  EXPECT_TRUE(app::setup(shell, out).ok());
  // The tray icon is created even though there was no window to hide.
  EXPECT_TRUE(shell.created.has_value());
  EXPECT_EQ(out.str(), "");
}

struct SetupFailure {
  const char* name;
  // Breaks one thing in a fresh shell. A plain function pointer is enough because the lambdas in
  // the table capture nothing.
  void (*arrange)(FakeShell&);
  std::string message;
};

class SetupFails : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(SetupFails, WithTheUnderlyingErrorAndNoFallback) {
  FakeShell shell;
  GetParam().arrange(shell);
  std::ostringstream out;
  const auto status = app::setup(shell, out);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, GetParam().message);
  // Setup stops at the failure: a picture that exists but cannot be read or decoded is not
  // replaced by the default icon.
  EXPECT_FALSE(shell.created.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetupFails,
    ::testing::Values(
        SetupFailure{"unresolvable_resource_dir",
                     [](FakeShell& s) { s.resource_dir = make_error("no resource directory"); },
                     "no resource directory"},
        SetupFailure{"unreadable_image",
                     [](FakeShell& s) {
                       // The picture is listed as present here, because a missing one is no
                       // failure: setup then takes the default icon.
                       s.files["/app/icons/tray-icon.png"] = "";
                       s.read_error = "permission denied";
                     },
                     "permission denied"},
        SetupFailure{"corrupt_image",
                     [](FakeShell& s) { s.files["/app/icons/tray-icon.png"] = "garbage"; },
                     "not a picture"},
        SetupFailure{"tray_creation_fails", [](FakeShell& s) { s.create_error = "no status bar"; },
                     "no status bar"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlan::testing
