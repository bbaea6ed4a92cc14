#include "shell/gtk/bench_marks.h"

#include "shell/gtk/glib_util.h"

#include <iostream>
#include <string>

namespace quorlan::shell::gtk {

#ifdef QUORLAN_BENCH_MARKS
namespace {

// The page's side: its first bridge call (start-up), the moment it learns it is
// visible, and its first frame after that (a frame callback, then a task, so the
// frame has been produced).
constexpr const char* kPageScript = R"js(
(() => {
  const post = (name) => window.webkit.messageHandlers.quorlanBench.postMessage(name);
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return post('page-hidden');
    // The page's own clock, in ms after the event, beside the host's receipt time:
    // the host may be busy when the messages arrive.
    const t0 = performance.now();
    const since = () => (performance.now() - t0).toFixed(1);
    post('page-visible');
    setTimeout(() => post(`page-handlers-done ${since()}`), 0);
    requestAnimationFrame(() => {
      // A one-pixel change in this frame, so it is drawn even when everything the page
      // shows was painted before (a frame without damage is never drawn, nothing to time).
      dot.style.background = dot.style.background === 'rgb(0, 0, 1)' ? 'rgb(0, 0, 2)' : 'rgb(0, 0, 1)';
      if (!dot.isConnected) document.documentElement.appendChild(dot);
      post(`page-raf ${since()}`);
      setTimeout(() => post(`page-frame ${since()}`), 0);
    });
  });
})();
)js";

constexpr const char* kFirstCall =
    "window.webkit.messageHandlers.quorlan.postMessage({op: 'window.is_visible'}).catch(() => "
    "{});";

// Marks the paints that follow a map (the window's frame clock and the view's
// draws) until the next hide; later paints are the page's own and not of interest.
// On a busy machine the page's first frame after showing can come many frame-clock
// cycles after the map, so the watch spans a few seconds of them.
constexpr int kPaintsWatched = 240;
struct PaintWatch {
  int after_map_paints = -1;  // -1: not counting
};

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message = text;
  g_free(text);
  const auto space = message.find(' ');
  mark(message.substr(0, space).c_str());
  // The page's own timing, when it sends one: "quorlan-page NAME MS".
  if (space != std::string::npos) std::cerr << "quorlan-page " << message << std::endl;
}

void on_show(GtkWidget*, gpointer) { mark("window-show"); }
void on_widget_map(GtkWidget*, gpointer) { mark("window-map-request"); }
void on_hide(GtkWidget*, gpointer) { mark("window-hide"); }

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto* watch = static_cast<PaintWatch*>(data);
  if (watch->after_map_paints < 0 || watch->after_map_paints >= kPaintsWatched) return;
  ++watch->after_map_paints;
  mark("window-paint");
}

gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* watch = static_cast<PaintWatch*>(data);
  if (watch->after_map_paints >= 0 && watch->after_map_paints < kPaintsWatched) mark("view-draw");
  return FALSE;
}

void on_realize(GtkWidget* window, gpointer data) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), data);
  }
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<PaintWatch*>(data)->after_map_paints = 0;
  return FALSE;
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<PaintWatch*>(data)->after_map_paints = -1;
  return FALSE;
}

}  // namespace

void attach_bench_marks(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content,
                        const gchar* const* allow_list) {
  for (const char* source : {kFirstCall, kPageScript}) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               source == kFirstCall ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END
                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler(content, "quorlanBench");
  g_signal_connect(content, "script-message-received::quorlanBench", G_CALLBACK(on_page_message),
                   nullptr);
  auto* watch = new PaintWatch();
  g_object_set_data_full(G_OBJECT(window), "quorlan-bench-paints", watch,
                         [](gpointer p) { delete static_cast<PaintWatch*>(p); });
  g_signal_connect(window, "show", G_CALLBACK(on_show), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(on_widget_map), nullptr);
  g_signal_connect(window, "hide", G_CALLBACK(on_hide), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), watch);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), watch);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), watch);
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), watch);
}
#else
void attach_bench_marks(GtkWidget*, WebKitWebView*, WebKitUserContentManager*,
                        const gchar* const*) {}
#endif

}  // namespace quorlan::shell::gtk
