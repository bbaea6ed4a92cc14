#include "shell/gtk/web_window.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "shell/gtk/app.h"
#include "shell/gtk/backdrop.h"
#include "shell/gtk/bench_marks.h"
#include "shell/gtk/engine_environment.h"
#include "shell/navigation.h"

namespace quorlan::shell::gtk {

WebWindow::~WebWindow() {
  destroy();  // the destroy handler still runs: it clears the pointers
  signals_.disconnect_all();
}

Error WebWindow::destroyed() const {
  return make_error("the window \"" + label_ + "\" was destroyed");
}

Result<bool> WebWindow::is_visible() {
  if (!alive()) return destroyed();
  return initial_show_pending_ || gtk_widget_get_visible(window_) != FALSE;
}

Status WebWindow::show() {
  if (!alive()) return destroyed();
  initial_show_pending_ = false;
  if (!gtk_widget_get_visible(window_)) mapped_since_show_ = false;
  gtk_widget_show(window_);
  return {};
}

Status WebWindow::hide() {
  if (!alive()) return destroyed();
  initial_show_pending_ = false;
  gtk_widget_hide(window_);
  return {};
}

Status WebWindow::set_focus() {
  if (!alive()) return destroyed();
  gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  // Keys go to the page from the first press: the view holds the window's focus.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Status WebWindow::set_position(PhysicalPosition position) {
  if (!alive()) return destroyed();
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  PhysicalPosition at{position.x / scale, position.y / scale};  // GTK moves in logical pixels
  // The popover stays on screen: inside the work area of the monitor it lands on.
  if (GdkMonitor* monitor =
          gdk_display_get_monitor_at_point(gtk_widget_get_display(window_), at.x, at.y)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    at = clamp_into(at,
                    PhysicalSize{static_cast<std::uint32_t>(std::max(0, width)),
                                 static_cast<std::uint32_t>(std::max(0, height))},
                    PhysicalRect{area.x, area.y, area.width, area.height});
  }
  gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
  return {};
}

Status WebWindow::create(const WindowConfig& config, WebKitWebContext* web_context,
                         const std::vector<std::string>& scripts) {
  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Page scripts go into the app's own pages only.
  const std::vector<std::string> patterns = script_allow_list(app_.trusted_origins());
  std::vector<const gchar*> allow_list;
  for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
  allow_list.push_back(nullptr);
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                              "quorlan", nullptr)) {
    return make_error("cannot register the page bridge");
  }
  signals_.connect(content_.get(), "script-message-with-reply-received::quorlan",
                   G_CALLBACK(on_script_message), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  if (!config.resizable) {
    // Fixed by equal minimum and maximum sizes: GTK's own non-resizable mode
    // would size the window to the page's natural height instead.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = config.width;
    geometry.min_height = geometry.max_height = config.height;
    gtk_window_set_geometry_hints(
        win, nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_decorated(win, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(win, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(win, config.focus ? TRUE : FALSE);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content_.get(), nullptr));
  if (config.transparent) keep_readable(window_, view_);
  apply_page_settings(webkit_web_view_get_settings(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  attach_bench_marks(window_, view_, content_.get(), allow_list.data());

  signals_.connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  signals_.connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  signals_.connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  signals_.connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  signals_.connect(view_, "key-press-event", G_CALLBACK(on_page_unhandled_key), this,
                   G_CONNECT_AFTER);
  signals_.connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  signals_.connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  signals_.connect(window_, "map-event", G_CALLBACK(on_map), this);
  // After GTK's own handlers, which set the widget's visibility.
  signals_.connect(window_, "show", G_CALLBACK(on_shown_or_hidden), this, G_CONNECT_AFTER);
  signals_.connect(window_, "hide", G_CALLBACK(on_shown_or_hidden), this, G_CONNECT_AFTER);
  guard_ = std::make_unique<PageGuard>(
      view_, app_.trusted_origins(), [this](const std::string& url) { return app_.open_url(url); });

  gtk_widget_show(GTK_WIDGET(view_));
  return {};
}

std::string WebWindow::page_url() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr ? uri : "";
}

void WebWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(window_);  // on_destroy clears the pointers
}

void WebWindow::emit(const std::string& name, const nlohmann::json& payload) {
  if (!alive()) return;
  const std::string script = "window.__quorlanDispatch?.(" + json_for_script(name) + ", " +
                             json_for_script(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status WebWindow::center() {
  if (!alive()) return destroyed();
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return make_error("no monitor to centre the window on");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return {};
}

void WebWindow::deliver(const WindowEvent& event) { app_.window_event(*this, event); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->emit("window.focus", nullptr);
  w->deliver(window_event::Focused{true});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->emit("window.blur", nullptr);
  // The X server reports an unmap and the focus it takes away only after the
  // request: a window hidden and shown again at once (two quick clicks on the
  // icon, or clicks queued while the app was busy) gets the focus loss of its
  // hiding after it is shown again. That loss belongs to the earlier showing
  // and must not hide this one; a focus loss counts once the window is mapped.
  if (w->mapped_since_show_) w->deliver(window_event::Focused{false});
  return FALSE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->emit("window.close_requested", nullptr);
  w->deliver(window_event::CloseRequested{});
  return TRUE;  // windows live as long as the app; the window-event hook decides what closing means
}

gboolean WebWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Ctrl+Q quits, as the standard application menu's Quit does.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    static_cast<WebWindow*>(self)->app_.exit(0);
    return TRUE;
  }
  return FALSE;
}

gboolean WebWindow::on_page_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  // The view hands a key back (and runs the handlers connected after its own) only when
  // the page did not handle it. An Escape the page left alone asks to close the window,
  // as the window manager's close does; the window-event hook decides what that means.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == 0 && event->keyval == GDK_KEY_Escape) {
    static_cast<WebWindow*>(self)->deliver(window_event::CloseRequested{});
    return TRUE;
  }
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->guard_.reset();
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->app_.window_visibility_changed();
  w->deliver(window_event::Destroyed{});
}

void WebWindow::on_shown_or_hidden(GtkWidget*, gpointer self) {
  static_cast<WebWindow*>(self)->app_.window_visibility_changed();
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event->x != w->last_x_ || event->y != w->last_y_) w->deliver(window_event::Moved{});
  if (event->width != w->last_w_ || event->height != w->last_h_)
    w->deliver(window_event::Resized{});
  w->last_x_ = event->x;
  w->last_y_ = event->y;
  w->last_w_ = event->width;
  w->last_h_ = event->height;
  return FALSE;
}

gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->mapped_since_show_ = true;
  mark("window-mapped");
  return FALSE;
}

// Holds the WebKit objects a late answer needs, and releases them once.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  static bool first = true;
  if (first) {
    first = false;
    mark("first-bridge-message");
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  guarded("bridge call", [&] {
    // A rejection's message is the error as JSON text, {code, message}: the page's
    // bridge reads both back.
    Reply::Deliver deliver = [pending](Result<nlohmann::json> answer) {
      const auto reject = [&pending](const Error& error) {
        webkit_script_message_reply_return_error_message(pending->reply,
                                                         rejection_text(error).c_str());
      };
      if (!answer) {
        reject(answer.error());
        return;
      }
      const std::string text =
          answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* result = jsc_value_new_from_json(pending->js, text.c_str());
      if (result == nullptr) {  // never a silent null: the call fails
        reject(make_error("The answer could not be converted to a JavaScript value"));
        return;
      }
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    };
    Reply answer(std::move(deliver), w->app_.guarded_poster());
    char* json = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    if (json == nullptr) {
      answer.reject(make_error(ErrorCode::invalid_argument,
                               "Malformed bridge message: expected an object {op, args}"));
      return;
    }
    w->app_.dispatch(*w, json, answer);
    g_free(json);
  });
  return TRUE;
}

}  // namespace quorlan::shell::gtk
