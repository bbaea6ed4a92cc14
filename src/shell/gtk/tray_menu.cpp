/*
 * Builds a GTK menu from the item list on first popup and reuses it afterwards. A click reads the
 * index stored on its widget and passes it to activate(), which queues the action as an idle task
 * on the main loop.
 */
#include "shell/gtk/tray_menu.h"

#include <exception>
#include <iostream>

namespace quorlan::shell::gtk {

TrayMenu::~TrayMenu() {
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
}

void TrayMenu::activate(std::size_t index) {
  // An item without an action is ignored too.
  if (index >= items_.size() || !items_[index].activate) return;
  // Later, so a menu that is closing does not take the focus the action gives.
  struct Task {
    TrayMenu* menu;
    std::size_t index;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<Task*>(data);
        // Exceptions must not unwind through GLib's C frames.
        try {
          task->menu->items_[task->index].activate(task->menu->shell_);
        } catch (const std::exception& e) {
          std::cerr << "quorlan: menu item failed: " << e.what() << std::endl;
        } catch (...) {
          std::cerr << "quorlan: menu item failed" << std::endl;
        }
        return G_SOURCE_REMOVE;
      },
      new Task{this, index}, [](gpointer data) { delete static_cast<Task*>(data); });
}

GtkWidget* TrayMenu::menu() {
  if (menu_ != nullptr) return menu_;
  menu_ = gtk_menu_new();
  // No parent widget claims the floating reference, so it is taken here.
  g_object_ref_sink(menu_);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(items_[i].label.c_str());
    // Index 0 is stored as NULL, which reads back as 0.
    g_object_set_data(G_OBJECT(item), "quorlan-index", GSIZE_TO_POINTER(i));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
  return menu_;
}

void TrayMenu::on_item(GtkMenuItem* item, gpointer self) {
  static_cast<TrayMenu*>(self)->activate(
      GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "quorlan-index")));
}

void TrayMenu::popup_at_pointer(const GdkEvent* trigger) {
  if (empty()) return;
  gtk_menu_popup_at_pointer(GTK_MENU(menu()), trigger);
}

void TrayMenu::popup_at(int x, int y) {
  if (empty()) return;
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  // GDK wants logical pixels: at scale 2, (300, 41) becomes (150, 20).
  const GdkRectangle at{x / scale, y / scale, 1, 1};
  // The menu's top-left corner meets the rectangle's bottom-left, so it opens below the point.
  gtk_menu_popup_at_rect(GTK_MENU(menu()), root, &at, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace quorlan::shell::gtk
