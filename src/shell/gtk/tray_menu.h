// The tray icon's menu as a GTK popup menu, shown at the pointer (a right click
// on an XEmbed icon) or at a screen point (a status bar's ContextMenu call).
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "shell/shell.h"

namespace quorlan::shell::gtk {

class TrayMenu {
 public:
  TrayMenu(Shell& shell, std::vector<TrayMenuItem> items)
      : shell_(shell), items_(std::move(items)) {}
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  bool empty() const { return items_.empty(); }
  const std::vector<TrayMenuItem>& items() const { return items_; }
  // Runs item `index` on the main loop; an index out of range is ignored.
  void activate(std::size_t index);

  void popup_at_pointer(const GdkEvent* trigger);
  // At a point in physical screen pixels.
  void popup_at(int x, int y);

 private:
  GtkWidget* menu();
  static void on_item(GtkMenuItem* item, gpointer self);

  Shell& shell_;
  std::vector<TrayMenuItem> items_;
  GtkWidget* menu_ = nullptr;
};

}  // namespace quorlan::shell::gtk
