#include "shell/gtk/zone_watch.h"

#include <cstring>
#include <utility>

namespace quorlan::shell::gtk {
namespace {

constexpr const char* kTimedated = "org.freedesktop.timedate1";
constexpr const char* kTimedatedPath = "/org/freedesktop/timedate1";

// Whether a PropertiesChanged of timedated names its Timezone, changed or invalidated.
bool names_timezone(GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  GVariant* changed = nullptr;
  const gchar** invalidated = nullptr;
  g_variant_get(params, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
  bool named = g_variant_lookup_value(changed, "Timezone", nullptr) != nullptr;
  for (const gchar** name = invalidated; !named && name != nullptr && *name != nullptr; ++name) {
    named = std::strcmp(*name, "Timezone") == 0;
  }
  g_variant_unref(changed);
  g_free(invalidated);
  return named;
}

}  // namespace

ZoneWatch::ZoneWatch(std::function<void()> maybe_changed, ZoneFiles files)
    : maybe_changed_(std::move(maybe_changed)),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), on_bus, this);
  // A file monitor watches the file's folder for its name, so a link replaced by a rename
  // over it is seen (as a move in, with WATCH_MOVES) as well as one removed and made again.
  for (const std::string* path : {&files.localtime, &files.timezone}) {
    auto file = GRef<GFile>::adopt(g_file_new_for_path(path->c_str()));
    GError* error = nullptr;
    auto monitor = GRef<GFileMonitor>::adopt(
        g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error));
    if (!monitor) {
      g_clear_error(&error);  // no monitor: the looks while shown still follow the zone
      continue;
    }
    signals_.connect(monitor.get(), "changed", G_CALLBACK(on_file), this);
    monitors_.push_back(std::move(monitor));
  }
}

ZoneWatch::~ZoneWatch() {
  g_cancellable_cancel(cancellable_.get());
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (timer_ != 0) g_source_remove(timer_);
  signals_.disconnect_all();
  for (auto& monitor : monitors_) g_file_monitor_cancel(monitor.get());
}

void ZoneWatch::set_shown(bool shown) {
  if (shown == (timer_ != 0)) return;
  if (!shown) {
    g_source_remove(std::exchange(timer_, 0));
    return;
  }
  timer_ = g_timeout_add_seconds(kShownCheckSeconds, on_tick, this);
  notify("zone check on show");
}

void ZoneWatch::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled (the watch is gone: `self` must not be touched) or no system bus.
    g_clear_error(&error);
    return;
  }
  auto* watch = static_cast<ZoneWatch*>(self);
  watch->bus_ = GRef<GDBusConnection>::adopt(bus);
  watch->subscription_ = g_dbus_connection_signal_subscribe(
      bus, kTimedated, "org.freedesktop.DBus.Properties", "PropertiesChanged", kTimedatedPath,
      kTimedated, G_DBUS_SIGNAL_FLAGS_NONE, on_properties, watch, nullptr);
}

void ZoneWatch::on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* params, gpointer self) {
  if (names_timezone(params)) static_cast<ZoneWatch*>(self)->notify("timedated's zone change");
}

void ZoneWatch::on_file(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
  // A file being written is read once its writer is done (CHANGES_DONE_HINT follows).
  if (event == G_FILE_MONITOR_EVENT_CHANGED) return;
  static_cast<ZoneWatch*>(self)->notify("zone file change");
}

gboolean ZoneWatch::on_tick(gpointer self) {
  static_cast<ZoneWatch*>(self)->notify("zone check while shown");
  return G_SOURCE_CONTINUE;
}

void ZoneWatch::notify(const char* why) {
  guarded(why, [&] { maybe_changed_(); });
}

}  // namespace quorlan::shell::gtk
