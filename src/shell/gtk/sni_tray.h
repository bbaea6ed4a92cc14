// The tray icon as a StatusNotifierItem over D-Bus, for status bars that
// watch for one (org.kde.StatusNotifierWatcher), with its menu exported as
// com.canonical.dbusmenu. Activate(x, y) is a left click whose icon rectangle
// is the point (taken as the icon's bottom-left corner); SecondaryActivate does
// nothing; ContextMenu shows the menu.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/glib_util.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/tray_menu.h"
#include "shell/shell.h"

namespace quorlan::shell::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// The session bus when a StatusNotifierWatcher owns its name there, else null.
GDBusConnection* session_bus_with_watcher();

class SniTray final : public Tray {
 public:
  // Adds a reference to `bus`.
  SniTray(Shell& shell, GDBusConnection* bus, TrayIconOptions options);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Exports the item and its menu and registers with the watcher, again each
  // time a watcher appears.
  Status create() override;

  std::string_view id() const override { return options_.id; }
  Result<std::optional<Rect>> rect() override;

 private:
  static void on_item_call(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* params,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* params,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error,
                                    gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

  void register_with_watcher();
  void deliver(const TrayEvent& event);
  GVariant* pixmaps() const;
  // The menu interface's description (sni_menu.cpp).
  static GDBusNodeInfo* menu_node_info();
  GVariant* menu_layout() const;
  GVariant* menu_item_properties(int id) const;

  Shell& shell_;
  GRef<GDBusConnection> bus_;
  TrayIconOptions options_;
  TrayMenu menu_;
  std::vector<RgbaImage> images_;  // the tinted picture, largest first
  std::optional<PhysicalPosition> activated_at_;
  guint item_registration_ = 0, menu_registration_ = 0, watch_ = 0;
  GRef<GCancellable> cancellable_;  // ends registration calls still under way
};

}  // namespace quorlan::shell::gtk
