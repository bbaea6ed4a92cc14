/*
 * Hands a string to GTK as the clipboard's new content, or returns an error naming what was
 * missing.
 */
#include "shell/gtk/clipboard.h"

#include <gtk/gtk.h>

namespace quorlan::shell::gtk {

Status copy_to_clipboard(std::string_view text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("there is no display whose clipboard could be set");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return make_error("the display has no clipboard");
  // The length is passed because a string_view need not end in a NUL.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

}  // namespace quorlan::shell::gtk
