/*
 * Requests the system bus in the constructor, subscribes to logind's signal once the bus arrives,
 * and runs the resume callback when the signal's flag is false. Both callbacks get the watch as a
 * bare pointer, so the destructor has to end the request and the subscription.
 */
#include "shell/gtk/sleep_watch.h"

#include <utility>

namespace quorlan::shell::gtk {

SleepWatch::SleepWatch(std::function<void()> on_resume)
    : on_resume_(std::move(on_resume)),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {
  // Asynchronously: a machine without a system bus must not hold the start up.
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), on_bus, this);
}

SleepWatch::~SleepWatch() {
  g_cancellable_cancel(cancellable_.get());
  // The id stays 0 until on_bus has subscribed, so a watch destroyed earlier has only its bus
  // request to cancel.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void SleepWatch::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled (the watch is gone: `self` must not be touched) or no system bus.
    g_clear_error(&error);
    return;
  }
  auto* watch = static_cast<SleepWatch*>(self);
  watch->bus_ = GRef<GDBusConnection>::adopt(bus);
  watch->subscription_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, watch, nullptr);
}

void SleepWatch::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* params, gpointer self) {
  // g_variant_get needs a value that matches its format, so a signal with other parameters is
  // dropped first.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(params, "(b)", &going_to_sleep);
  if (going_to_sleep) return;
  auto* watch = static_cast<SleepWatch*>(self);
  guarded("resume", [&] { watch->on_resume_(); });
}

}  // namespace quorlan::shell::gtk
