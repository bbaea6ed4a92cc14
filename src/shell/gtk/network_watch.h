// Whether the machine has a network, as GIO's network monitor tells it (NetworkManager where it
// runs, the kernel's routes otherwise). The machine counts as online while the monitor's
// network-available is true; connectivity (full, limited, local) is not consulted, since a
// service on this machine or the local network is reachable without a route to the internet.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

class NetworkWatch {
 public:
  // Reads the state at once (the default monitor starts synchronously; with NetworkManager
  // that is one call on the system bus). `on_change` runs on the main loop each time the
  // state changes, with the new state, while this object lives.
  explicit NetworkWatch(std::function<void(bool online)> on_change);
  ~NetworkWatch() = default;
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  bool online() const { return online_; }

 private:
  static void on_notify(GObject*, GParamSpec*, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean, gpointer self);
  void update();

  std::function<void(bool)> on_change_;
  GRef<GNetworkMonitor> monitor_;
  bool online_ = true;
  SignalConnections signals_;  // declared last: disconnected before the monitor is released
};

}  // namespace quorlan::shell::gtk
