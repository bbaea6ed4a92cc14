// Whether the machine's time zone may have changed: timedated's Timezone property on the
// system bus (its PropertiesChanged; timedated is started on demand and need not run), file
// monitors on the zone files (a desktop's date settings replace the /etc/localtime link by a
// rename, or rewrite /etc/timezone), and, while a window is shown, a look every
// kShownCheckSeconds and one at each show, since neither sees every change (a file mounted
// over /etc/localtime gives no event). The watch reads no zone: its caller reads the zone
// and compares, so each look must be cheap when nothing changed (a stat).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

// The files the zone is read from.
struct ZoneFiles {
  std::string localtime = "/etc/localtime";
  std::string timezone = "/etc/timezone";
};

class ZoneWatch {
 public:
  static constexpr unsigned kShownCheckSeconds = 1;

  // `maybe_changed` runs on the main loop, while this object lives. The system bus is
  // joined asynchronously: a machine without one does not hold the start up.
  explicit ZoneWatch(std::function<void()> maybe_changed, ZoneFiles files = {});
  ~ZoneWatch();
  ZoneWatch(const ZoneWatch&) = delete;
  ZoneWatch& operator=(const ZoneWatch&) = delete;

  // Becoming shown runs `maybe_changed` at once and then every kShownCheckSeconds until
  // hidden again; saying the same state twice changes nothing.
  void set_shown(bool shown);
  bool shown() const { return timer_ != 0; }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_properties(GDBusConnection*, const gchar* sender, const gchar* path,
                            const gchar* interface, const gchar* signal, GVariant* params,
                            gpointer self);
  static void on_file(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self);
  static gboolean on_tick(gpointer self);
  void notify(const char* why);

  std::function<void()> maybe_changed_;
  GRef<GCancellable> cancellable_;
  GRef<GDBusConnection> bus_;
  guint subscription_ = 0;
  std::vector<GRef<GFileMonitor>> monitors_;
  guint timer_ = 0;
  SignalConnections signals_;  // declared last: disconnected before the monitors are released
};

}  // namespace quorlan::shell::gtk
