// Resume from sleep, as logind announces it on the system bus: its signal
// PrepareForSleep(false) after the machine wakes. Without a system bus or
// logind nothing is ever reported.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

class SleepWatch {
 public:
  // `on_resume` runs on the main loop after each wake, while this object lives.
  explicit SleepWatch(std::function<void()> on_resume);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* params,
                        gpointer self);

  std::function<void()> on_resume_;
  GRef<GCancellable> cancellable_;
  GRef<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace quorlan::shell::gtk
