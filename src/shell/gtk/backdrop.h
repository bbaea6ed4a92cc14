// A transparent window stays readable: on a screen without a compositor the
// transparent parts of a page would show black, so there the webview gets an
// opaque background in the page palette's background colour, light or dark as
// the page will draw itself. It follows the screen turning composited or not.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorlan::shell::gtk {

// The palette's background colours (ui/style/base.css).
inline constexpr GdkRGBA kLightBackground{1.0, 1.0, 1.0, 1.0};                      // #ffffff
inline constexpr GdkRGBA kDarkBackground{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};  // #0a0a0a

// Whether the page sees a dark appearance: the GTK settings prefer a dark
// theme, or the theme is a dark variant (a name ending in "-dark", or
// GTK_THEME ending in ":dark").
bool appearance_is_dark(GtkWidget* widget);

// Keeps `view`'s background right for `window`'s screen from now on.
void keep_readable(GtkWidget* window, WebKitWebView* view);

}  // namespace quorlan::shell::gtk
