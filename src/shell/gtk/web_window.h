// A window of the GTK backend: a GtkWindow holding one WebKitWebView, whose
// page talks to the bridge through the "quorlan" script message handler.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/page_guard.h"

namespace quorlan::shell::gtk {

class App;

class WebWindow final : public Window {
 public:
  WebWindow(App& app, const WindowConfig& config) : app_(app), label_(config.label) {}
  ~WebWindow() override;

  Status create(const WindowConfig& config, WebKitWebContext* web_context,
                const std::vector<std::string>& scripts);
  void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
  // Calls the page's event listeners for `name` with `payload`.
  void emit(const std::string& name, const nlohmann::json& payload);
  void destroy();
  bool alive() const { return window_ != nullptr; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // A window configured visible counts as visible from its creation, but is
  // mapped only once start-up is over: hiding it during start-up then never
  // maps it, so the window manager sees no map/unmap race and nothing flashes.
  void mark_initially_visible() { initial_show_pending_ = true; }
  void finish_initial_show() {
    if (initial_show_pending_ && alive()) (void)show();
  }

  // The address of the page now shown, "" when there is none.
  std::string page_url() const;

  std::string_view label() const override { return label_; }
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status center() override;
  Status set_position(PhysicalPosition position) override;

 private:
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_page_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_shown_or_hidden(GtkWidget*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  Error destroyed() const;
  void deliver(const WindowEvent& event);

  App& app_;
  std::string label_;
  GRef<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;       // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;     // owned by window_
  std::unique_ptr<PageGuard> guard_;  // keeps view_ on the app's own page
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  bool initial_show_pending_ = false;
  bool mapped_since_show_ = false;  // the X server has mapped the window since show()
  SignalConnections signals_;       // declared last: disconnected first
};

}  // namespace quorlan::shell::gtk
