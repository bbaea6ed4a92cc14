/*
 * Runs the popover from the tray: setup hides the window and creates the icon, whose clicks and
 * menu entries then come back through on_tray_event. No state is kept here; each handler looks the
 * window up and asks it whether it is visible. The handlers made by setup and app_menu hold `out`
 * by reference, so the stream must outlive the tray icon.
 */
#include "lib/hooks.h"

#include <type_traits>
#include <utility>

namespace quorlan::app {

using namespace quorlan::shell;

namespace {

std::int32_t coordinate(const Position& position, bool want_x) {
  return std::visit(
      [want_x](const auto& p) -> std::int32_t {
        // decltype(p) is a const reference, so without decay_t this test would be false for a
        // PhysicalPosition too.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, PhysicalPosition>) {
          return want_x ? p.x : p.y;
        } else {
          return saturating_i32(want_x ? p.x : p.y);
        }
      },
      position);
}

// The 64-bit result leaves room for the + 4 in popover_position when a height is at the 32-bit
// limit.
std::int64_t height_of(const Size& size) {
  return std::visit(
      [](const auto& s) -> std::int64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, PhysicalSize>) {
          return static_cast<std::int64_t>(s.height);
        } else {
          return saturating_i32(s.height);
        }
      },
      size);
}

}  // namespace

// An icon at (1000, 0) with height 24 puts the popover at (980, 28).
PhysicalPosition popover_position(const Rect& icon) {
  const std::int32_t x0 = coordinate(icon.position, true);
  const std::int32_t y0 = coordinate(icon.position, false);
  return PhysicalPosition{saturating_add(x0, -20), saturating_add(y0, height_of(icon.size) + 4)};
}

Status setup(Shell& shell, std::ostream& out) {
  if (Window* window = shell.window(kMainWindow)) {
    (void)window->hide();
  }
  auto path = shell.resolve_resource(kTrayIconResource);
  if (!path) return path.error();

  RgbaImage image;
  // Only a missing file falls back to the window icon; a file that exists but cannot be read or
  // decoded fails setup before a tray icon is created.
  if (!shell.file_exists(*path)) {
    image = shell.default_window_icon();
  } else {
    auto bytes = shell.read_file(*path);
    if (!bytes) return bytes.error();
    auto decoded = shell.decode_image(*bytes);
    if (!decoded) return decoded.error();
    image = std::move(decoded.value());
  }

  TrayIconOptions options;
  options.id = kTrayId;
  options.image = std::move(image);
  options.is_template = true;
  // Status bars that look icons up by name get the symbolic icon when the bundle has it.
  auto theme = shell.resolve_resource(kTrayIconTheme);
  auto symbolic = shell.resolve_resource(kTraySymbolicResource);
  // The symbolic icon is optional: a path that does not resolve or a missing file leaves the image
  // above in use and is no error.
  if (theme && symbolic && shell.file_exists(*symbolic)) {
    options.icon_name = kTraySymbolicName;
    options.icon_theme_path = *theme;
  }
  options.tooltip = kTrayTooltip;
  options.on_event = [&out](Shell& s, const TrayEvent& event) { on_tray_event(s, event, out); };
  options.menu = app_menu(out);
  return shell.create_tray_icon(std::move(options));
}

std::vector<TrayMenuItem> app_menu(std::ostream& out) {
  // The made-up click carries ButtonState::Up because on_tray_event ignores the Down half.
  const auto left_click = [&out](Shell& s) {
    on_tray_event(s, tray_event::Click{MouseButton::Left, ButtonState::Up}, out);
  };
  return {
      {kMenuOpen, left_click},
      {kMenuCheckForUpdates,
       [&out, left_click](Shell& s) {
         Window* window = s.window(kMainWindow);
         auto visible = window != nullptr ? window->is_visible() : Result<bool>(false);
         // A left click toggles, so it is sent only when the popover is not known to be visible;
         // otherwise this entry would hide it. The event below is emitted even when no window was
         // found.
         if (window == nullptr || !visible || !*visible) left_click(s);
         s.emit(kCheckForUpdatesEvent, nullptr);
       }},
      {kMenuQuit, [](Shell& s) { s.exit(0); }},
  };
}

namespace {

// Looks the window "main" up afresh and asks whether it is visible. Writes the
// diagnostic line and gives no window when it is missing or the question fails.
std::pair<Window*, bool> find_main_window(Shell& shell, std::ostream& out) {
  Window* window = shell.window(kMainWindow);
  if (window == nullptr) {
    out << "  ❌ Window not found!\n" << std::flush;
    return {nullptr, false};
  }
  auto visible = window->is_visible();
  if (!visible) {
    out << "  Error: " << visible.error().message << "\n" << std::flush;
    return {nullptr, false};
  }
  return {window, *visible};
}

}  // namespace

void on_tray_event(Shell& shell, const TrayEvent& event, std::ostream& out) {
  const auto* click = std::get_if<tray_event::Click>(&event);
  if (click == nullptr || click->button != MouseButton::Left) return;
  // One click arrives as Down and Up; acting on both would show the popover and hide it again at
  // once.
  if (click->state == ButtonState::Down) {
    out << "  ⏬ Left click DOWN (ignoring)\n" << std::flush;
    return;
  }
  auto [window, visible] = find_main_window(shell, out);
  if (window == nullptr) return;
  if (visible) {
    (void)window->hide();
    return;
  }
  if (TrayIcon* tray = shell.tray_icon(kTrayId)) {
    auto rect = tray->rect();
    // The rectangle can fail or be absent, and either way the window is centred. It is placed
    // before show() so that it does not appear at its old position first.
    if (!rect || !rect->has_value()) {
      (void)window->center();
    } else {
      (void)window->set_position(popover_position(**rect));
    }
  }
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event(Shell& shell, const WindowEvent& event, std::ostream& out) {
  if (std::holds_alternative<window_event::CloseRequested>(event)) {
    // The popover lives as long as the app: closing it only hides it.
    if (Window* window = shell.window(kMainWindow)) (void)window->hide();
    return;
  }
  const auto* focus = std::get_if<window_event::Focused>(&event);
  if (focus == nullptr) return;
  auto [window, visible] = find_main_window(shell, out);
  // When on_tray_event has already hidden the popover, the focus loss that follows finds it
  // invisible and does nothing.
  if (window != nullptr && visible && !focus->focused) (void)window->hide();
}

}  // namespace quorlan::app
