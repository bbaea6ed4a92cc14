// The setup hook, the tray-click handler and the window-event handler: the
// popover that drops below the tray icon and hides when it loses focus.
#pragma once

#include <ostream>
#include <vector>

#include "shell/shell.h"

namespace quorlan::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayIconResource = "icons/tray-icon.png";
// The tray's symbolic icon and the icon theme folder that holds it in the bundle.
inline constexpr const char* kTraySymbolicName = "quorlan-tray-symbolic";
inline constexpr const char* kTrayIconTheme = "icons";
inline constexpr const char* kTraySymbolicResource =
    "icons/hicolor/scalable/apps/quorlan-tray-symbolic.svg";
inline constexpr const char* kTrayTooltip = "Quorlan";

// The application menu, on the tray icon.
inline constexpr const char* kMenuOpen = "Open Quorlan";
inline constexpr const char* kMenuCheckForUpdates = "Check for Updates…";
inline constexpr const char* kMenuQuit = "Quit Quorlan";
// The page event that opens the update centre.
inline constexpr const char* kCheckForUpdatesEvent = "app.check_for_updates";

// Hides the window, creates the tray icon. Diagnostics of the tray icon's
// handler go to `out`.
Status setup(shell::Shell& shell, std::ostream& out);

void on_tray_event(shell::Shell& shell, const shell::TrayEvent& event, std::ostream& out);

// "Open Quorlan" acts as a left click; "Check for Updates…" shows the popover
// and sends the page kCheckForUpdatesEvent; "Quit Quorlan" ends the app with 0.
std::vector<shell::TrayMenuItem> app_menu(std::ostream& out);

// Focus loss while visible hides the window; so does a close request.
void on_window_event(shell::Shell& shell, const shell::WindowEvent& event, std::ostream& out);

// Where the popover goes for an icon rectangle: 20 px left of the icon's left
// edge, 4 px below its bottom edge, in physical pixels.
shell::PhysicalPosition popover_position(const shell::Rect& icon);

}  // namespace quorlan::app
