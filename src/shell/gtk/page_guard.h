// Keeps one web view on the app's own page (the rules are in
// shell/navigation.h; this applies them to WebKit):
// - every navigation goes through the navigation rules: the trusted origins
//   load, a link the user clicked to elsewhere goes to the opener, anything
//   else is refused;
// - a new-window request reaches the opener only when the user started it;
// - dropped files and links load nothing: the view is no drop target;
// - when the page's process crashes, the page is reloaded, paced by a
//   ReloadLimiter so a page that keeps crashing is not reloaded in a loop.
// Refusals and openings are written to standard error, one line each.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/glib_util.h"
#include "shell/opener.h"
#include "shell/reload_limiter.h"

namespace quorlan::shell::gtk {

class PageGuard {
 public:
  // Holds a reference to `view` until the guard ends; `open` hands a URL to
  // the system after the opener's URL rules allowed it.
  PageGuard(WebKitWebView* view, std::vector<std::string> trusted_origins, UrlLauncher open);
  ~PageGuard();
  PageGuard(const PageGuard&) = delete;
  PageGuard& operator=(const PageGuard&) = delete;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_reload_due(gpointer self);
  void open_externally(const std::string& url, const char* why);

  GRef<WebKitWebView> view_;
  std::vector<std::string> trusted_;
  UrlLauncher open_;
  ReloadLimiter reloads_;
  guint reload_source_ = 0;
  SignalConnections signals_;  // declared last: disconnected first
};

}  // namespace quorlan::shell::gtk
