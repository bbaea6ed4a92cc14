/*
 * Runs a desktop application on GTK and WebKitGTK, from opening the display to the outcome its
 * main loop ends with. GtkApp::run builds the web context, then the plugins, then the windows,
 * which carry the plugins' scripts, and then calls the setup hook. A page message goes from its
 * window through GtkApp::dispatch to the bridge, and the answer returns through the reply object
 * WebKit handed over; events reach pages as script calls. Windows and trays refer back to the app,
 * so they must go before it does. Quitting goes through post, and the first request decides the
 * outcome.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/backdrop.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/tray_menu.h"
#include "shell/opener.h"
#include "shell/process.h"

namespace quorlan::shell::gtk {
namespace {

// ---- small GLib helpers -------------------------------------------------------

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
// Takes over a reference the caller already holds, as from a *_new function, and adds none. A
// borrowed pointer put in here would be released once too often.
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// Copies the text before freeing the error that owns it. The caller's pointer is dead afterwards.
std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// No exception may cross a GLib callback.
template <typename F>
void guarded(const char* where, F&& fn) noexcept {
  // A failure ends here as a line on standard error, and the callback goes on to its normal
  // return. Whatever fn was to set stays as it was, which run() uses to notice a setup hook that
  // threw.
  try {
    fn();
  } catch (const std::exception& e) {
    std::cerr << "quorlan: " << where << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "quorlan: " << where << " failed" << std::endl;
  }
}

#ifdef QUORLAN_BENCH_MARKS
// The monotonic clock does not jump when the wall clock is set, so the difference between two
// marks is a duration. 3 s and 25 ns print as 3000000025.
void mark(const char* name) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::cerr << "quorlan-mark " << name << ' '
            << (static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) << std::endl;
}
#else
void mark(const char*) {}
#endif

// The caller owns the returned reference. A picture of 32 by 32 needs exactly 32 * 32 * 4 = 4096
// bytes; an empty or differently sized one gives null. The product is computed in size_t, because
// 32-bit arithmetic would wrap for large sides and let a wrong buffer pass.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // GdkPixbuf chooses the row stride, which may exceed width * 4, while RgbaImage has no padding.
  // Copying the buffer in one piece would shear the picture whenever the two differ.
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(pixels + static_cast<std::size_t>(row) * stride,
                image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                static_cast<std::size_t>(image.width) * 4);
  }
  return pixbuf;
}

// The whole input is written to the loader at once, and closing it makes it finish decoding. Both
// steps can fail, for instance on a truncated file, and both report through the same error.
Result<RgbaImage> decode_png_like(std::span<const std::uint8_t> bytes) {
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    // A loader that failed to write must still be closed.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return make_error("cannot decode the image: " + take_error(error));
  }
  // Borrowed from the loader, which must stay alive until the copy below is made.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return make_error("cannot decode the image: no picture in the data");
  // The copy has an alpha channel even when the source had none, in which case it is opaque. That
  // makes four bytes per pixel certain for the row copies; the next check makes sure of one byte
  // per sample.
  GRef<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) {
    return make_error("cannot decode the image: unsupported pixel format");
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(rgba.get());
  for (std::uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(row) * image.width * 4,
                pixels + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

std::string json_for_script(const nlohmann::json& value) {
  // ASCII only, so line separators and the like cannot end the script early.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// Declared ahead because windows and trays hold a reference to the app; their methods that call it
// are defined after the class.
class GtkApp;

// ---- windows -------------------------------------------------------------------

class GtkWindowHandle final : public Window {
 public:
  // Makes no widget yet. Until create() has made the window, alive() is false and the Window
  // methods return an error.
  GtkWindowHandle(GtkApp& app, const WindowConfig& config) : app_(app), label_(config.label) {}
  ~GtkWindowHandle() override;

  Status create(const WindowConfig& config, WebKitWebContext* web_context,
                const std::vector<std::string>& scripts);
  // Needs the view, so it may be called only between a successful create() and the window's
  // destruction.
  void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
  void emit(const std::string& name, const nlohmann::json& payload);
  void destroy();
  // create() sets window_ and on_destroy clears it together with view_, so this one test also
  // tells whether the page can still be reached.
  bool alive() const { return window_ != nullptr; }
  GtkWidget* widget() const { return window_; }

  std::string_view label() const override { return label_; }
  Result<bool> is_visible() override {
    if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
    // During start-up a window configured visible answers true although GTK has not shown it yet.
    // Code that toggles on this answer thus hides it, as it would later on.
    return initial_show_pending_ || gtk_widget_get_visible(window_) != FALSE;
  }
  Status show() override {
    if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
    // An explicit show settles the matter, so finish_initial_show has nothing left to do.
    initial_show_pending_ = false;
    gtk_widget_show(window_);
    return {};
  }
  Status hide() override {
    if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
    // With the flag left set, finish_initial_show would map the window that was just hidden.
    initial_show_pending_ = false;
    gtk_widget_hide(window_);
    return {};
  }
  // A window configured visible counts as visible from its creation, but is
  // mapped only once start-up is over: hiding it during start-up then never
  // maps it, so the window manager sees no map/unmap race and nothing flashes.
  void mark_initially_visible() { initial_show_pending_ = true; }
  void finish_initial_show() {
    if (initial_show_pending_ && alive()) (void)show();
  }
  Status set_focus() override {
    if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
    // The time of the event being handled tells the window manager that the request follows from a
    // user's action. Outside an event GTK gives the current-time constant, and the window manager
    // may then decline to move the focus.
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    return {};
  }
  Status center() override;
  Status set_position(PhysicalPosition position) override {
    if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    // At scale 2, (2400, 60) becomes (1200, 30). This undoes the multiplication in GtkTray::rect,
    // so a position computed from a tray icon's rectangle lands beside that icon.
    PhysicalPosition at{position.x / scale, position.y / scale};  // GTK moves in logical pixels
    // The popover stays on screen: inside the work area of the monitor it lands on.
    if (GdkMonitor* monitor =
            gdk_display_get_monitor_at_point(gtk_widget_get_display(window_), at.x, at.y)) {
      // The work area and the window size are in logical pixels, as `at` now is. The three values
      // given to clamp_into therefore agree, although their types are called physical.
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

 private:
  // GObject signals call plain C functions, so the handlers are static and receive the handle as
  // their last argument.
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  void deliver(const WindowEvent& event);

  GtkApp& app_;
  std::string label_;
  // Borrowed: GTK owns the toplevel and, through it, the view. Both pointers are valid until
  // on_destroy clears them.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Holds a reference of our own, released in the destructor after the view has gone.
  WebKitUserContentManager* content_ = nullptr;
  // The geometry from the last configure event, in GTK's logical pixels; on_configure compares the
  // next one with it.
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  bool initial_show_pending_ = false;
};

// ---- tray icons ------------------------------------------------------------------

class GtkTray final : public TrayIcon {
 public:
  GtkTray(GtkApp& app, TrayIconOptions options) : app_(app), options_(std::move(options)) {}
  ~GtkTray() override {
    if (icon_ != nullptr) g_object_unref(icon_);
  }
  Status create();

  std::string_view id() const override { return options_.id; }
  Result<std::optional<Rect>> rect() override;

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_style_updated(GtkWidget*, gpointer self);
  void apply_image();

  GtkApp& app_;
  // The image in here stays as it was given; apply_image tints a copy, so repeated style changes
  // do not add up.
  TrayIconOptions options_;
  std::unique_ptr<TrayMenu> menu_;  // shown on a right click
  // One owned reference, null until create() has run.
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* plug_ = nullptr;  // the tray's own widget, whose style tints a template image
};

// ---- the application -------------------------------------------------------------

class GtkApp final : public Shell, public PluginHost {
 public:
  // Both are kept by reference and must outlive the app.
  GtkApp(Builder& builder, const Context& context) : builder_(builder), context_(context) {}
  ~GtkApp() override;

  Result<RunOutcome> run();

  // Shell
  Window* window(std::string_view label) override {
    // A destroyed window keeps its entry in windows_ but is reported as absent, so callers never
    // get a handle whose widget is gone.
    const auto it = windows_.find(label);
    return it != windows_.end() && it->second->alive() ? it->second.get() : nullptr;
  }
  Result<std::filesystem::path> resolve_resource(std::string_view relative) override;
  bool file_exists(const std::filesystem::path& path) override {
    // The overload with an error code turns a failed lookup, such as one in a directory we may not
    // enter, into false where the other would throw.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
  }
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) override;
  Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) override {
    return decode_png_like(bytes);
  }
  RgbaImage default_window_icon() override;
  Status create_tray_icon(TrayIconOptions options) override;
  TrayIcon* tray_icon(std::string_view id) override {
    for (auto& tray : trays_) {
      if (tray->id() == id) return tray.get();
    }
    return nullptr;
  }

  // PluginHost
  Shell& shell() override { return *this; }
  void post(std::function<void()> task) override;
  void emit(std::string name, nlohmann::json payload) override;
  void exit(int code) override;
  void restart() override;

  // For windows and trays.
  void dispatch(GtkWindowHandle& from, const char* message_json, Reply reply) {
    bridge_.dispatch(from.label(), std::string_view(message_json), std::move(reply));
  }
  void window_event(GtkWindowHandle& window, const WindowEvent& event) {
    // An empty hook is skipped. One that throws is logged, so the signal handler that led here
    // still returns its value to GTK.
    if (builder_.window_event()) {
      guarded("window event", [&] { builder_.window_event()(*this, window, event); });
    }
  }
  // Checks nothing itself: on_create runs check_openable_url on the address before coming here.
  Status open_url(const std::string& url) { return launch_default_for_uri(url); }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_quit_signal(gpointer self);
  Status create_web_context();
  void quit(RunOutcome outcome);

  Builder& builder_;
  const Context& context_;
  Bridge bridge_;
  // The two core plugins belong to the app, while the application's own belong to the builder.
  std::unique_ptr<WindowPlugin> window_plugin_;
  std::unique_ptr<CommandPlugin> command_plugin_;
  // One context for all windows, so they share storage and the handler of the app's scheme. Null
  // until create_web_context has made it.
  WebKitWebContext* web_context_ = nullptr;
  // The transparent comparator lets window() look up a string_view without building a string.
  std::map<std::string, std::unique_ptr<GtkWindowHandle>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  // Filled on the first call of default_window_icon and reused from then on.
  std::optional<RgbaImage> default_icon_;
  RunOutcome outcome_;
  // True only while gtk_main runs. gtk_main_quit needs a running loop, so quit() looks here before
  // calling it.
  bool running_ = false;
  // Set by the first request to quit. It makes later ones do nothing and keeps run() from entering
  // the loop after a quit during setup.
  bool quit_requested_ = false;
  std::vector<guint> signal_sources_;
};

// ---- GtkWindowHandle -----------------------------------------------------------

GtkWindowHandle::~GtkWindowHandle() {
  // The widget goes first, while the members are still valid: destroying it calls on_destroy,
  // which writes to this handle and informs the app's hook.
  destroy();
  if (content_ != nullptr) g_object_unref(content_);
}

// On failure the handle may be half built; the caller drops it, and the destructor releases
// whatever was made.
Status GtkWindowHandle::create(const WindowConfig& config, WebKitWebContext* web_context,
                               const std::vector<std::string>& scripts) {
  content_ = webkit_user_content_manager_new();
  // The scripts are in the manager before the view exists, so they run at the start of the first
  // document and of later ones, ahead of the page's own scripts. They run in the top frame only,
  // and the null lists leave the addresses unrestricted. The manager takes its own reference to
  // each script, so ours is released at once.
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
#ifdef QUORLAN_BENCH_MARKS
  // Sends one bridge call at the end of the document, so the first-bridge-message mark does not
  // depend on the page making a call. A rejected answer is swallowed by the catch.
  WebKitUserScript* probe = webkit_user_script_new(
      "window.webkit.messageHandlers.quorlan.postMessage({op: 'window.is_visible'}).catch(() => "
      "{});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content_, probe);
  webkit_user_script_unref(probe);
#endif
  // The variant with a reply makes postMessage return a promise, which the answer from
  // on_script_message settles. The name must match both the signal detail below and the handler
  // name the page's scripts use.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, "quorlan",
                                                                              nullptr)) {
    return make_error("cannot register the page bridge");
  }
  g_signal_connect(content_, "script-message-with-reply-received::quorlan",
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
    // The visual takes effect when the window is realised, so it is set before anything is shown.
    // On a screen without an RGBA visual the window keeps the default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    // Keeps GTK from painting the theme's background behind the page.
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // Both properties can be set only at construction, which is why the view is made with
  // g_object_new and all its parts are prepared before.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content_, nullptr));
  if (config.transparent) keep_readable(window_, view_);
  // The container takes over the new view's floating reference, so view_ needs no unref of its
  // own.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The handlers get this handle as a bare pointer, so it must live at least as long as the
  // widget. The destructor sees to that by destroying the window.
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // Shows the view inside its window, not the window itself; that waits for show() or
  // finish_initial_show().
  gtk_widget_show(GTK_WIDGET(view_));
  return {};
}

void GtkWindowHandle::destroy() {
  // The signal runs before gtk_widget_destroy returns, so a second call finds window_ null and
  // does nothing.
  if (window_ != nullptr) gtk_widget_destroy(window_);  // on_destroy clears the pointers
}

void GtkWindowHandle::emit(const std::string& name, const nlohmann::json& payload) {
  if (!alive()) return;
  // For window.blur with a null payload the script reads window.__quorlanDispatch?.("window.blur",
  // null); and the ?. makes it do nothing on a page that has not defined the function. Name and
  // payload are both written as JSON, so quotes in them cannot break the call.
  const std::string script = "window.__quorlanDispatch?.(" + json_for_script(name) + ", " +
                             json_for_script(payload) + ");";
  // No callback is given, so the script's result and its errors are dropped; the call returns
  // before the page has run it.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status GtkWindowHandle::center() {
  if (!alive()) return make_error("the window \"" + label_ + "\" was destroyed");
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // A window that was never realised has no GdkWindow, so its monitor is unknown. Then the primary
  // monitor serves, and after that the first one, since a display need not name a primary.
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
  // In a work area of 1920 by 1050 that starts at (0, 30), a window of 400 by 600 goes to x = 0 +
  // 1520 / 2 = 760 and y = 30 + 450 / 2 = 255.
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return {};
}

void GtkWindowHandle::deliver(const WindowEvent& event) { app_.window_event(*this, event); }

gboolean GtkWindowHandle::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  // The page is told before the hook runs, because the hook may hide or destroy the window.
  w->emit("window.focus", nullptr);
  w->deliver(window_event::Focused{true});
  // FALSE lets GTK's default handler run too, which passes the keyboard focus on to the web view.
  return FALSE;
}

gboolean GtkWindowHandle::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  w->emit("window.blur", nullptr);
  w->deliver(window_event::Focused{false});
  return FALSE;
}

gboolean GtkWindowHandle::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  // Page and hook are both told, but nothing here hides or destroys the window.
  w->emit("window.close_requested", nullptr);
  w->deliver(window_event::CloseRequested{});
  return TRUE;  // windows live as long as the app; the window-event hook decides what closing means
}

gboolean GtkWindowHandle::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Ctrl+Q quits, as the standard application menu's Quit does.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  // The mask leaves out Caps Lock and Num Lock, so neither blocks the shortcut. Caps Lock turns
  // the key value into Q, hence both cases; Ctrl+Shift+Q does not match, since Shift stays in
  // mods.
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    static_cast<GtkWindowHandle*>(self)->app_.exit(0);
    // Keeps the key press from the page.
    return TRUE;
  }
  return FALSE;
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  // Cleared before the hook is told, so within the Destroyed event alive() is false, window() no
  // longer finds this window and emit() does nothing.
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->deliver(window_event::Destroyed{});
}

gboolean GtkWindowHandle::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  // A configure event may repeat the known geometry, for which nothing is delivered. The
  // remembered values start at zero, so a first event at (0, 0) with size 360 by 480 gives Resized
  // without Moved.
  if (event->x != w->last_x_ || event->y != w->last_y_) w->deliver(window_event::Moved{});
  if (event->width != w->last_w_ || event->height != w->last_h_)
    w->deliver(window_event::Resized{});
  w->last_x_ = event->x;
  w->last_y_ = event->y;
  w->last_w_ = event->width;
  w->last_h_ = event->height;
  return FALSE;
}

gboolean GtkWindowHandle::on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("window-mapped");
  return FALSE;
}

// Holds the WebKit objects a late answer needs, and releases them once.
struct PendingReply {
  // Both are kept because an answer may come after the signal handler has returned, and the result
  // value must be made in the context the message came from.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

gboolean GtkWindowHandle::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWindowHandle*>(self);
  // One flag for the whole process, not one per window, so the mark is printed once.
  static bool first = true;
  if (first) {
    first = false;
    mark("first-bridge-message");
  }
  // Shared, because a std::function must be copyable and PendingReply is not. The references are
  // released when the last copy of the delivery function goes, whether or not it was called.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  guarded("bridge call", [&] {
    Reply::Deliver deliver = [pending](Outcome outcome) {
      if (outcome.ok) {
        // Non-ASCII text may stay as it is, since this is parsed as JSON and not pasted into a
        // script. Invalid UTF-8 is replaced instead of throwing.
        const std::string text =
            outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* result = jsc_value_new_from_json(pending->js, text.c_str());
        // The parser gives null for text it cannot read; the page then gets a JavaScript null, and
        // its promise is still settled.
        if (result == nullptr) result = jsc_value_new_null(pending->js);
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      } else {
        // Rejects the page's promise with this text.
        webkit_script_message_reply_return_error_message(pending->reply, outcome.error.c_str());
      }
    };
    GtkApp* app = &w->app_;
    // The second function gives Reply a way onto the main loop, where the WebKit objects must be
    // used when a command finishes on another thread.
    Reply answer(std::move(deliver),
                 [app](std::function<void()> task) { app->post(std::move(task)); });
    // A message that is a string, a number or null is not converted and gets an error answer at
    // once.
    char* json = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    if (json == nullptr) {
      answer.reject("Malformed bridge message: expected an object {op, args}");
      return;
    }
    w->app_.dispatch(*w, json, answer);
    // The text lives only until here, so a command that answers later must have taken copies of
    // what it needs from the message.
    g_free(json);
  });
  // Tells WebKit that the message is handled and its answer comes through the reply, now or later.
  return TRUE;
}

GtkWidget* GtkWindowHandle::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer self) {
  // The page asked for a new window: the system browser opens the address instead.
  auto* w = static_cast<GtkWindowHandle*>(self);
  guarded("new window", [&] {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return;
    const std::string url(uri);
    // A refused address is logged and goes no further. The page is not told, whether opening
    // succeeds or not.
    if (auto allowed = check_openable_url(url); !allowed) {
      std::cerr << "quorlan: not opening " << url << ": " << allowed.error().message << std::endl;
      return;
    }
    if (auto opened = w->app_.open_url(url); !opened) {
      std::cerr << "quorlan: cannot open " << url << ": " << opened.error().message << std::endl;
    }
  });
  // Null means that no new view is made for the page.
  return nullptr;
}

void GtkWindowHandle::on_web_process_terminated(WebKitWebView* view,
                                                WebKitWebProcessTerminationReason reason,
                                                gpointer) {
  // A termination requested through WebKit's API is no accident, and reloading would undo it.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::cerr << "quorlan: the page's process ended unexpectedly; reloading" << std::endl;
  // Loading again starts a new page process, and the injected scripts run again. State the page
  // held only in memory is lost.
  webkit_web_view_reload(view);
}

// ---- GtkTray -----------------------------------------------------------------------

Status GtkTray::create() {
  // Without entries menu_ stays null, and a right click is then just reported as an event.
  if (!options_.menu.empty()) menu_ = std::make_unique<TrayMenu>(app_, options_.menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  icon_ = gtk_status_icon_new();
  if (icon_ == nullptr) return make_error("cannot create the status-bar icon");
  gtk_status_icon_set_name(icon_, options_.id.c_str());
  gtk_status_icon_set_title(icon_, options_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // The tray's plug window is a toplevel of ours; its style carries the panel's
  // foreground colour (the tray host may announce it), which tints a template.
  GList* toplevels = gtk_window_list_toplevels();
  // The icon's widget is recognised by its type name. The mark set on it keeps a tray created
  // later from taking the same widget.
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (std::strcmp(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") == 0 &&
        g_object_get_data(G_OBJECT(l->data), "quorlan-tray") == nullptr) {
      plug_ = GTK_WIDGET(l->data);
      g_object_set_data(G_OBJECT(plug_), "quorlan-tray", this);
    }
  }
  // Frees the list alone; the widgets in it are borrowed.
  g_list_free(toplevels);
  if (plug_ != nullptr && options_.is_template) {
    g_signal_connect(plug_, "style-updated", G_CALLBACK(on_style_updated), this);
  }

  // Made only to find out whether the image is usable, because apply_image returns silently when
  // it is not.
  GdkPixbuf* probe = pixbuf_from_rgba(options_.image);
  if (probe == nullptr) return make_error("the tray icon image is empty or inconsistent");
  g_object_unref(probe);
  apply_image();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

void GtkTray::apply_image() {
  RgbaImage image = options_.image;
  if (options_.is_template) {
    // A dark grey for when no widget was found to ask for its colour.
    GdkRGBA fg{0.2, 0.2, 0.2, 1.0};
    if (plug_ != nullptr) {
      gtk_style_context_get_color(gtk_widget_get_style_context(plug_), GTK_STATE_FLAG_NORMAL, &fg);
    }
    // Converts 0..1 to 0..255 with rounding: 0.2 * 255 + 0.5 = 51.5, which the cast cuts to 51.
    const auto r = static_cast<std::uint8_t>(fg.red * 255.0 + 0.5);
    const auto g = static_cast<std::uint8_t>(fg.green * 255.0 + 0.5);
    const auto b = static_cast<std::uint8_t>(fg.blue * 255.0 + 0.5);
    // A template supplies only its shape, through alpha: the colour of each pixel is replaced, and
    // its alpha is scaled by that of the foreground. An alpha of 200 under a foreground at 0.5
    // becomes 100.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      image.rgba[i] = r;
      image.rgba[i + 1] = g;
      image.rgba[i + 2] = b;
      image.rgba[i + 3] = static_cast<std::uint8_t>(image.rgba[i + 3] * fg.alpha);
    }
  }
  GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
  if (pixbuf == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
}

void GtkTray::on_style_updated(GtkWidget*, gpointer self) {
  // Starts from the untouched image again, this time with the new foreground colour.
  guarded("tray style", [&] { static_cast<GtkTray*>(self)->apply_image(); });
}

gboolean GtkTray::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  std::optional<MouseButton> button;
  switch (event->button) {
    case 1:
      button = MouseButton::Left;
      break;
    case 2:
      button = MouseButton::Middle;
      break;
    case 3:
      button = MouseButton::Right;
      break;
    default:
      break;
  }
  // Buttons beyond the third are left to GTK.
  if (!button) return FALSE;
  // The menu opens on the press; the same press still goes to on_event below.
  if (*button == MouseButton::Right && event->type == GDK_BUTTON_PRESS && tray->menu_) {
    tray->menu_->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
  }
  TrayEvent tray_event;
  if (event->type == GDK_BUTTON_PRESS) {
    tray_event = tray_event::Click{*button, ButtonState::Down};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    if (*button == MouseButton::Left) mark("tray-release");
    tray_event = tray_event::Click{*button, ButtonState::Up};
  } else if (event->type == GDK_2BUTTON_PRESS) {
    // GDK sends this in addition to the ordinary presses and releases, so a handler sees the
    // single clicks of a double click as well.
    tray_event = tray_event::DoubleClick{*button};
  } else {
    return FALSE;
  }
  if (tray->options_.on_event) {
    guarded("tray event", [&] { tray->options_.on_event(tray->app_, tray_event); });
  }
  return TRUE;
}

// A tray that cannot say where the icon is gives a success without a rectangle, not an error, so
// callers must check for both.
Result<std::optional<Rect>> GtkTray::rect() {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  GtkOrientation orientation{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool known = gtk_status_icon_get_geometry(icon_, &screen, &area, &orientation) != FALSE;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!known) return std::optional<Rect>{};
  int scale = 1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x, area.y)) {
      scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    }
  }
  // GTK reports logical pixels. At scale 2 an icon of 24 by 24 at (1200, 0) becomes 48 by 48 at
  // (2400, 0).
  Rect rect{PhysicalPosition{area.x * scale, area.y * scale},
            PhysicalSize{static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                         static_cast<std::uint32_t>(std::max(0, area.height * scale))}};
  return std::optional<Rect>{rect};
}

// ---- GtkApp ---------------------------------------------------------------------------

GtkApp::~GtkApp() {
  // Plugins are detached while windows and trays still exist. The signal sources carry a pointer
  // to this app and must go before it does; the web context goes last, after the windows that use
  // it. After a failed start some of these are simply empty or null.
  for (auto& p : builder_.plugins()) p->detach();
  for (guint id : signal_sources_) g_source_remove(id);
  trays_.clear();
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<std::filesystem::path> GtkApp::resolve_resource(std::string_view relative) {
  const std::filesystem::path rel(relative);
  if (rel.empty() || rel.is_absolute()) {
    return make_error("not a relative resource path: " + std::string(relative));
  }
  // Any part that is \"..\" is refused, even where the path would stay inside: icons/tray.png
  // passes, icons/../tray.png does not.
  for (const auto& part : rel) {
    if (part == "..")
      return make_error("resource path leaves the resource directory: " + std::string(relative));
  }
  const auto& self = startup_command();
  if (!self) return self.error();
  // Resources are looked up beside the executable, independent of the working directory. The file
  // need not exist.
  return self->executable.parent_path() / rel;
}

Result<std::vector<std::uint8_t>> GtkApp::read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
  // The extra parentheses keep this from being read as the declaration of a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path.string());
  return bytes;
}

RgbaImage GtkApp::default_window_icon() {
  if (!default_icon_) {
    auto decoded = decode_png_like(context_.default_icon_png);
    if (decoded) {
      default_icon_ = std::move(decoded.value());
    } else {
      // A plain dark square keeps the tray usable should the built-in picture be damaged.
      RgbaImage square{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x30)};
      // Sets each pixel's alpha byte, at 3, 7 and so on up to 4095, to opaque; the colour bytes
      // keep the grey they were filled with.
      for (std::size_t i = 3; i < square.rgba.size(); i += 4) square.rgba[i] = 0xff;
      default_icon_ = std::move(square);
    }
  }
  return *default_icon_;
}

Status GtkApp::create_tray_icon(TrayIconOptions options) {
  // Ids must be unique because tray_icon() returns the first match. The test comes before anything
  // is created, so a refused call leaves no trace.
  for (const auto& tray : trays_) {
    if (tray->id() == options.id)
      return make_error("a tray icon \"" + options.id + "\" already exists");
  }
  // A status bar that watches for StatusNotifierItems gets one; otherwise
  // the icon docks into an XEmbed tray.
  if (GDBusConnection* bus = session_bus_with_watcher()) {
    auto tray = std::make_unique<SniTray>(*this, bus, std::move(options));
    // Gives up our reference whatever create() returns, so SniTray must hold one of its own for
    // later use of the bus.
    g_object_unref(bus);
    // A failure is returned as it is; the XEmbed icon is not tried in its place.
    if (auto created = tray->create(); !created) return created;
    trays_.push_back(std::move(tray));
    return {};
  }
  auto tray = std::make_unique<GtkTray>(*this, std::move(options));
  if (auto created = tray->create(); !created) return created;
  trays_.push_back(std::move(tray));
  return {};
}

// Runs a task on the default main context. When the calling thread already owns that context the
// task runs before post returns; when the loop holds it on another thread, the task is queued.
// Callers must not rely on either.
void GtkApp::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("main-loop task", [&] { (*static_cast<std::function<void()>*>(data))(); });
        // Runs the task once; GLib then calls the destroy function, which frees it.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkApp::emit(std::string name, nlohmann::json payload) {
  // Name and payload move into the task, since it may run after the caller has returned. Destroyed
  // windows are still in the map, and their emit() ignores the call.
  post([this, name = std::move(name), payload = std::move(payload)] {
    for (auto& [label, window] : windows_) window->emit(name, payload);
  });
}

void GtkApp::quit(RunOutcome outcome) {
  post([this, outcome] {
    // The first request wins: after exit(3), a restart() changes nothing.
    if (quit_requested_) return;
    quit_requested_ = true;
    outcome_ = outcome;
    if (running_) gtk_main_quit();
  });
}

void GtkApp::exit(int code) { quit(RunOutcome{code, false}); }
// Only records the wish. Starting the program again is left to whoever receives the outcome of
// run().
void GtkApp::restart() { quit(RunOutcome{0, true}); }

gboolean GtkApp::on_quit_signal(gpointer self) {
  static_cast<GtkApp*>(self)->exit(0);
  // Keeps the source installed, so its id is still valid when the destructor removes it.
  return G_SOURCE_CONTINUE;
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view prefix = "quorlan://app/";
  std::string path;
  if (uri != nullptr && std::string_view(uri).starts_with(prefix)) {
    path = asset_path_for(std::string_view(uri).substr(prefix.size() - 1));
  }
  const AssetEntry* entry =
      app->context_.assets != nullptr && !path.empty() ? app->context_.assets->find(path) : nullptr;
  int status = 200;
  const char* reason = "OK";
  std::string mime;
  std::vector<std::uint8_t> body;
  if (entry == nullptr) {
    status = 404;
    reason = "Not Found";
    mime = "text/plain; charset=utf-8";
    const std::string text = "Not found";
    body.assign(text.begin(), text.end());
  } else if (auto bytes = decompress(*entry); !bytes) {
    status = 500;
    reason = "Internal Server Error";
    mime = "text/plain; charset=utf-8";
    const std::string& text = bytes.error().message;
    body.assign(text.begin(), text.end());
  } else {
    mime = std::string(entry->mime);
    body = std::move(bytes.value());
  }
  // Taken before the body is moved away, which leaves it empty.
  const gsize size = body.size();
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  // The GBytes uses the vector's storage without copying it. The vector is on the heap because
  // WebKit may read the stream after this function has returned; the last release deletes it.
  GBytes* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The stream holds its own reference, so ours can go. The same holds for the stream and the
  // response below.
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

Status GtkApp::create_web_context() {
  const std::string data_dir =
      std::string(g_get_user_data_dir()) + "/" + context_.identity.identifier;
  const std::string cache_dir =
      std::string(g_get_user_cache_dir()) + "/" + context_.identity.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Keeps WebKit's caching to a minimum, which saves memory at the price of fetching again.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Registered before any window loads a page. The handler gets this app as a bare pointer, so the
  // context must not serve requests after the app has gone.
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages of the scheme count as a secure origin, as https pages do, so features reserved for
  // those work. The next call allows cross-origin requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  // Needs both the certificate and the host; with either one missing, the usual TLS checks apply
  // unchanged. The exception holds for this certificate on this host alone.
  if (!context_.trusted_cert_pem.empty() && !context_.trusted_host.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_pem(context_.trusted_cert_pem.c_str(), -1, &error);
    if (cert == nullptr)
      return make_error("the trusted certificate is not valid: " + take_error(error));
    webkit_web_context_allow_tls_certificate_for_host(web_context_, cert,
                                                      context_.trusted_host.c_str());
    g_object_unref(cert);
  }
  return {};
}

Result<RunOutcome> GtkApp::run() {
  // On Wayland a window cannot place itself, so the popover could not drop
  // below the icon: run on X11 through XWayland unless GDK_BACKEND says otherwise.
  if (g_getenv("WAYLAND_DISPLAY") != nullptr && g_getenv("GDK_BACKEND") == nullptr) {
    // Must come before gtk_init_check, which opens the display. X11 is tried first, then any other
    // backend.
    gdk_set_allowed_backends("x11,*");
  }
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  g_set_application_name(context_.identity.product_name.c_str());

  if (auto created = create_web_context(); !created) return created.error();

  // A picture that cannot be decoded leaves the windows without a default icon and does not stop
  // the start.
  if (auto icon = decode_png_like(context_.default_icon_png); icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_rgba(icon.value())) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }

  // Core plugins first, then the application's in registration order.
  window_plugin_ = std::make_unique<WindowPlugin>();
  command_plugin_ = std::make_unique<CommandPlugin>(builder_.command_handler());
  std::vector<Plugin*> plugins{window_plugin_.get(), command_plugin_.get()};
  for (auto& p : builder_.plugins()) plugins.push_back(p.get());
  std::vector<std::string> scripts;
  // This order is also the order of the scripts in the page, so an application's script can rely
  // on the core ones having run. A plugin the bridge refuses ends the start before any window
  // exists.
  for (Plugin* p : plugins) {
    if (auto added = bridge_.add_plugin(*p); !added) return added.error();
    p->attach(*this);
    for (auto& s : p->page_scripts()) scripts.push_back(std::move(s));
  }
  bridge_.set_permissions(context_.permissions);

  for (const auto& config : context_.windows) {
    auto handle = std::make_unique<GtkWindowHandle>(*this, config);
    if (auto created = handle->create(config, web_context_, scripts); !created)
      return created.error();
    // For a window whose url is index.html, the address is that name on the app's own origin, or
    // under dev_url when one is set.
    const std::string url = context_.dev_url.empty() ? std::string(kAppOrigin) + "/" + config.url
                                                     : context_.dev_url + "/" + config.url;
    handle->load(url);
    if (config.visible) handle->mark_initially_visible();
    // With a repeated label the map keeps the first window, and the second is destroyed with its
    // handle.
    windows_.emplace(config.label, std::move(handle));
  }

  if (builder_.setup()) {
    Status setup = make_error("the setup hook failed");
    // The status starts as an error because guarded swallows exceptions: if the hook throws, the
    // assignment never happens and the start fails.
    guarded("setup", [&] { setup = builder_.setup()(*this); });
    if (!setup) return setup.error();
  }

  for (auto& [label, window] : windows_) window->finish_initial_show();

  // GLib calls the handler from the main loop and not inside the signal, so it may allocate memory
  // and post tasks.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(sig, on_quit_signal, this));

  // The setup hook may already have called exit(). Its outcome is stored by then, and entering the
  // loop would wait for a second request.
  if (!quit_requested_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }

  // Close the pages so WebKit writes their storage before the process ends.
  for (auto& [label, window] : windows_) window->destroy();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return outcome_;
}

}  // namespace

Result<RunOutcome> run(Builder& builder, const Context& context) {
  GtkApp app(builder, context);
  // The app is destroyed before the caller sees the outcome, so its plugins are detached and its
  // trays gone by the time a restart can begin.
  return app.run();
}

Status launch_default_for_uri(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return make_error("cannot open " + url + ": " + take_error(error));
  }
  return {};
}

}  // namespace quorlan::shell::gtk
