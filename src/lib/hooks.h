// The setup hook, the tray-click handler and the window-event handler: the
// popover that drops below the tray icon and hides when it loses focus.
#pragma once

#include <ostream>

#include "shell/shell.h"

namespace quorlan::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayIconResource = "icons/tray-icon.png";
inline constexpr const char* kTrayTooltip = "Quorlan";

// Hides the window, creates the tray icon. Diagnostics of the tray icon's
// handler go to `out`.
Status setup(shell::Shell& shell, std::ostream& out);

void on_tray_event(shell::Shell& shell, const shell::TrayEvent& event, std::ostream& out);

void on_window_event(shell::Shell& shell, const shell::WindowEvent& event, std::ostream& out);

// Where the popover goes for an icon rectangle: 20 px left of the icon's left
// edge, 4 px below its bottom edge, in physical pixels.
shell::PhysicalPosition popover_position(const shell::Rect& icon);

}  // namespace quorlan::app
