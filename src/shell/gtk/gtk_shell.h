// The Linux backend: GTK 3 windows with WebKitGTK webviews, GtkStatusIcon tray
// icons, the embedded page served under quorlan://app/. Its parts: app.h
// (gtk::App, the shell and plugin host), web_window.h (gtk::WebWindow),
// tray.h (gtk::Tray, what the app needs of a tray icon) with xembed_tray.h
// (gtk::XEmbedTray), app_scheme.h (the quorlan:// handler) and glib_util.h
// (GRef, SignalConnections and other GLib helpers).
#pragma once

#include "shell/app.h"

namespace quorlan::shell::gtk {

// Opens the display, creates the configured windows and loads their pages,
// attaches the plugins, runs the setup hook and then the event loop until the
// application quits. A failure before the loop runs (no display, setup hook
// failure, invalid trusted certificate) is returned as an error.
Result<RunOutcome> run(Builder& builder, const Context& context);

// Opens a URL with the desktop's default handler (GIO), without a shell.
Status launch_default_for_uri(const std::string& url);

}  // namespace quorlan::shell::gtk
