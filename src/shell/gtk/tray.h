// A status-bar icon of the GTK backend, as the app sees it: created once, then
// asked for its identifier and rectangle. Each way of showing an icon (the
// XEmbed system tray today) implements this in its own unit, and
// App::create_tray_icon_impl picks one. No toolkit type appears here.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace quorlan::shell::gtk {

class Tray : public TrayIcon {
 public:
  // Shows the icon; an error when the system cannot show it.
  virtual Status create() = 0;
};

// An icon in the XEmbed system tray (GtkStatusIcon). Its events reach
// `options.on_event` with `shell`.
std::unique_ptr<Tray> make_xembed_tray(Shell& shell, TrayIconOptions options);

}  // namespace quorlan::shell::gtk
