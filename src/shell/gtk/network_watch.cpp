#include "shell/gtk/network_watch.h"

#include <utility>

namespace quorlan::shell::gtk {

NetworkWatch::NetworkWatch(std::function<void(bool online)> on_change)
    : on_change_(std::move(on_change)),
      monitor_(GRef<GNetworkMonitor>::ref(g_network_monitor_get_default())) {
  online_ = g_network_monitor_get_network_available(monitor_.get()) != FALSE;
  // NetworkManager's monitor announces its own state only as a property change; its
  // "network-changed" comes from the kernel's routes and may carry another value. Both are
  // read back from the property.
  signals_.connect(monitor_.get(), "notify::network-available", G_CALLBACK(on_notify), this);
  signals_.connect(monitor_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
}

void NetworkWatch::on_notify(GObject*, GParamSpec*, gpointer self) {
  static_cast<NetworkWatch*>(self)->update();
}

void NetworkWatch::on_network_changed(GNetworkMonitor*, gboolean, gpointer self) {
  static_cast<NetworkWatch*>(self)->update();
}

void NetworkWatch::update() {
  const bool online = g_network_monitor_get_network_available(monitor_.get()) != FALSE;
  if (online == online_) return;
  online_ = online;
  guarded("network change", [&] { on_change_(online); });
}

}  // namespace quorlan::shell::gtk
