// What an XEmbed system tray tells of its looks, for tinting an icon docked in it:
// the foreground colour the tray announces, and the pixels on screen under a
// rectangle (its background where the icon is thin).
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/shell.h"
#include "shell/tray_image.h"

namespace quorlan::shell::gtk {

// The foreground of the _NET_SYSTEM_TRAY_COLORS hint on the screen's tray manager
// window; none without an X11 display, a tray manager or the hint.
std::optional<Tint> tray_hint_colour(GdkScreen* screen);

// The screen's pixels inside `area` (logical root-window coordinates) as they
// are shown now; none when they cannot be read.
std::optional<RgbaImage> screen_pixels(GdkScreen* screen, const GdkRectangle& area);

}  // namespace quorlan::shell::gtk
