/*
 * Reads two things from the screen for tinting a docked icon: the colour hint on the tray
 * manager's window, and the pixels inside a rectangle. The functions share no state, and each
 * returns nothing when its source cannot be read.
 */
#include "shell/gtk/tray_background.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

std::optional<Tint> tray_hint_colour(GdkScreen* screen) {
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return std::nullopt;
  Display* display = GDK_SCREEN_XDISPLAY(screen);
  // The selection is named per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Atom selection_atom = XInternAtom(display, selection.c_str(), False);
  const Atom colors_atom = XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False);

  GdkDisplay* gdk_display = gdk_screen_get_display(screen);
  gdk_x11_display_error_trap_push(gdk_display);  // the manager may go away meanwhile
  const ::Window manager = XGetSelectionOwner(display, selection_atom);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // With no manager window, BadWindow stands in as the status, so the check below fails without a
  // property request.
  const int status = manager == None
                         ? BadWindow
                         : XGetWindowProperty(display, manager, colors_atom, 0, 12, False,
                                              XA_CARDINAL, &type, &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;

  std::optional<Tint> colour;
  if (!failed && status == Success && type == XA_CARDINAL && format == 32 && data != nullptr) {
    // Format 32 properties arrive as longs, whatever the size of a long.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // `count` is in items, not bytes: 12 items fill 96 bytes where a long has 8.
    colour = tray_hint_foreground(std::vector<unsigned long>(values, values + count));
  }
  if (data != nullptr) XFree(data);
  return colour;
}

std::optional<RgbaImage> screen_pixels(GdkScreen* screen, const GdkRectangle& area) {
  if (screen == nullptr || area.width <= 0 || area.height <= 0) return std::nullopt;
  GdkWindow* root = gdk_screen_get_root_window(screen);
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height));
  if (!pixbuf) return std::nullopt;
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    // The copy below takes four bytes per pixel, so an RGB picture first gets an alpha channel.
    pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return std::nullopt;
  }
  // The size comes from the pixbuf because GDK scales it: a 22x22 area at scale 2 gives 44x44
  // pixels.
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows may end in padding, so each starts at a multiple of the stride and only width * 4 bytes
    // are copied, 176 for a width of 44.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  return image;
}

}  // namespace quorlan::shell::gtk
