// A bare GTK + WebKitGTK window that loads the same embedded page the same way
// as the app (custom scheme, Brotli table, script-message handler with reply),
// and nothing else: the baseline the app's start-up and memory are measured
// against. Benchmark-only settings come from the environment:
//   QUORLAN_BENCH_MARKS=1           print timing marks on standard error
//   BENCH_TRAY=NAME                 start hidden with a tray icon of that name; a left click
//                                   shows the window below it (or hides it), as the app does,
//                                   and focus loss hides it (unless BENCH_KEEP_SHOWN is set)
//   BENCH_PAGE_DIR=DIR              serve the page from DIR instead of the embedded table
//   BENCH_RUN=ROUNDS,TICKS          call the page's runBench(ROUNDS, TICKS) once it is loaded,
//                                   print its JSON answer on standard output and quit
//   BENCH_CACHE_MODEL=document_viewer|web_browser   (default: WebKit's own)
//   BENCH_MEMORY_LIMIT_MB=N         memory-pressure limit for the web and network processes
//   BENCH_ENGINE=app                the engine set up as the app sets it up (allocator, renderer,
//                                   network process memory, cache model, page settings)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/gtk/bench_marks.h"
#include "shell/gtk/engine_environment.h"
#include "shell/gtk/glib_util.h"

namespace quorlan::assets {
// Opens a GTK window whose web view loads a page over the quorlan scheme, with serve answering
// from the embedded table or a folder. main sets up the web context first, since the scheme,
// memory limit and cache model belong to it, then the message handler, view and signals, and only
// then starts the load. From there the GTK main loop drives the callbacks: script messages get a
// null reply, tray clicks and focus loss show or hide the window, and a finished load can start
// the benchmark. Destroying the window or finishing the benchmark ends the loop.
const shell::AssetTable& page();
}

namespace {

using quorlan::shell::gtk::mark;

// The page's files from a folder (BENCH_PAGE_DIR), for pages not embedded.
quorlan::Result<std::vector<std::uint8_t>> read_page_file(const std::string& path,
                                                          std::string& mime) {
  // The caller has to check that the variable is set, because building a std::string from a null
  // pointer is undefined.
  const char* dir = std::getenv("BENCH_PAGE_DIR");
  // The test is for the two dots anywhere in the path, so a file named a..b.js is refused as well
  // as a step to a parent folder.
  if (path.find("..") != std::string::npos) return quorlan::make_error("Not found");
  std::ifstream in(std::string(dir) + path, std::ios::binary);
  if (!in) return quorlan::make_error("Not found");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  gboolean uncertain = FALSE;
  // The type is guessed from the name alone, as no file bytes are passed. The guess is a GLib
  // content type, which still has to be turned into a MIME type.
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* guessed = g_content_type_get_mime_type(type);
  mime = guessed != nullptr ? guessed : "application/octet-stream";
  // Browsers refuse module scripts that lack a JavaScript MIME type, so .js does not depend on
  // what the system's type database answers.
  if (path.ends_with(".js")) mime = "text/javascript";
  g_free(guessed);
  g_free(type);
  return bytes;
}

// Answers one request for the quorlan scheme. The body is looked up first, and an unknown prefix,
// a missing file, a missing table entry and a failed decompression all end in the same not-found
// error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = "quorlan://app";
  std::string mime;
  quorlan::Result<std::vector<std::uint8_t>> bytes = quorlan::make_error("Not found");
  if (uri.rfind(prefix, 0) == 0 && std::getenv("BENCH_PAGE_DIR") != nullptr) {
    std::string path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    bytes = read_page_file(path, mime);
  } else if (uri.rfind(prefix, 0) == 0) {
    const auto* entry =
        quorlan::assets::page().find(quorlan::shell::asset_path_for(uri.substr(prefix.size())));
    // With no entry, bytes keeps the error it was initialised with, and the check below answers
    // the request.
    if (entry != nullptr) {
      bytes = quorlan::shell::decompress(*entry);
      mime = std::string(entry->mime);
    }
  }
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit reads the stream after this function has returned, so the bytes move into a vector on
  // the heap. The GBytes owns that vector and deletes it when its last reference goes.
  auto* heap = new std::vector<std::uint8_t>(std::move(bytes.value()));
  GBytes* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The length is passed along with the stream. heap is still valid here because this function
  // holds its GBytes reference until the end.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(heap->size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Cross-origin isolation gives performance.now() its fine resolution.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cross-Origin-Opener-Policy", "same-origin");
  soup_message_headers_append(headers, "Cross-Origin-Embedder-Policy", "require-corp");
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These calls drop this function's own references. WebKit holds its own for as long as it still
  // has to read the body.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  // The flag is static, so the mark is made for the first message of the process and not again for
  // later ones.
  static bool first = true;
  if (first) {
    first = false;
    mark("first-bridge-message");
  }
  // The page's call is a promise that waits for a reply. Null settles it whatever the message
  // asked for, so page code that awaits an answer carries on.
  JSCValue* result = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  // TRUE tells WebKit that the reply has been dealt with here.
  return TRUE;
}

// What the tray callback needs, passed as its user data. Both pointers are borrowed, and icon
// stays null outside tray mode, where the callback is not connected.
struct Popover {
  GtkWidget* window = nullptr;
  GtkStatusIcon* icon = nullptr;
};

// The app's click path, bare: a left release shows the window 20 px left of the
// icon and 4 px below it and gives it the focus, or hides it when it is shown.
gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* p = static_cast<Popover*>(data);
  // Press and release both arrive here. A left press is claimed with TRUE but does nothing, so one
  // click toggles the window once, on release; events of other buttons return FALSE and go on to
  // GTK.
  if (event->button != 1 || event->type != GDK_BUTTON_RELEASE) return event->button == 1;
  mark("tray-release");
  if (gtk_widget_get_visible(p->window)) {
    gtk_widget_hide(p->window);
    return TRUE;
  }
  GdkRectangle area{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (gtk_status_icon_get_geometry(p->icon, nullptr, &area, nullptr)) {
    // An icon at x 1000, y 0 and 24 px high puts the window at 980, 28. If the geometry is not
    // available, the window is shown without being moved.
    gtk_window_move(GTK_WINDOW(p->window), area.x - 20, area.y + area.height + 4);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(p->window);
  // The click's own timestamp goes with the request, since window managers may deny focus to a
  // request that does not stem from recent user input.
  gtk_window_present_with_time(GTK_WINDOW(p->window), gtk_get_current_event_time());
  return TRUE;
}

gboolean on_focus_out(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  // FALSE lets GTK's own focus handling run after this handler.
  return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer) {
  mark("window-mapped");
  return FALSE;
}

// BENCH_RUN: the page's benchmark, once its module has defined runBench.
void run_page_bench(WebKitWebView* view, const char* rounds_and_ticks) {
  // These defaults stay for whatever sscanf cannot read: "6" gives 6 rounds and 90 ticks, and an
  // empty value gives 4 and 90.
  int rounds = 4, ticks = 90;
  std::sscanf(rounds_and_ticks, "%d,%d", &rounds, &ticks);
  // The load can finish before runBench exists, so the script looks for it every 20 ms. There is
  // no time limit: a page that does not define it keeps the program waiting.
  const std::string body =
      "await new Promise((ok) => { const t = () => (window.runBench ? ok() : setTimeout(t, 20)); "
      "t(); });"
      "return JSON.stringify({crossOriginIsolated: self.crossOriginIsolated, result: "
      "window.runBench(" +
      std::to_string(rounds) + ", " + std::to_string(ticks) + ")});";
  // The call returns at once and the callback runs later from the main loop. The async form is
  // needed because the script body uses await at its top level.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A null value means the script threw or could not run, and error is then set. Exit status
        // 1 lets a calling script tell this from a result.
        if (value == nullptr) {
          std::fprintf(stderr, "bench page failed: %s\n", error->message);
          g_error_free(error);
          std::exit(1);
        }
        gchar* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        std::fflush(stdout);
        g_free(text);
        g_object_unref(value);
        // Ends gtk_main in main, so the process returns 0 after the answer is printed.
        gtk_main_quit();
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Earlier load stages are ignored. main connects this handler only when BENCH_RUN is set, so
  // getenv does not give null here.
  if (event == WEBKIT_LOAD_FINISHED) run_page_bench(view, std::getenv("BENCH_RUN"));
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_app = std::getenv("BENCH_ENGINE") != nullptr &&
                      std::strcmp(std::getenv("BENCH_ENGINE"), "app") == 0;
  if (as_app) quorlan::shell::gtk::prepare_engine_environment();
  gtk_init(&argc, &argv);
  if (as_app) quorlan::shell::gtk::limit_network_process_memory();
  const std::string data = std::string(g_get_user_data_dir()) + "/quorlan-bench-baseline";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/quorlan-bench-baseline";

  WebKitMemoryPressureSettings* pressure = nullptr;
  if (const char* limit = std::getenv("BENCH_MEMORY_LIMIT_MB")) {
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure,
                                                     static_cast<guint>(std::atoi(limit)));
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context =
      pressure != nullptr
          ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                            manager, "memory-pressure-settings", pressure, nullptr))
          : webkit_web_context_new_with_website_data_manager(manager);
  if (const char* model = std::getenv("BENCH_CACHE_MODEL")) {
    webkit_web_context_set_cache_model(context, std::strcmp(model, "document_viewer") == 0
                                                    ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                    : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  }
  if (as_app) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "quorlan", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorlan");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorlan");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorlan",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorlan", G_CALLBACK(on_message),
                   nullptr);

  const char* tray = std::getenv("BENCH_TRAY");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // In tray mode the same window kind as the popover, as the window manager sees it.
  gtk_window_set_title(GTK_WINDOW(window), tray != nullptr ? "Quorlan" : "Quorlan baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  if (as_app)
    quorlan::shell::gtk::apply_page_settings(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  gtk_container_add(GTK_CONTAINER(window), view);
  quorlan::shell::gtk::attach_bench_marks(window, WEBKIT_WEB_VIEW(view), content, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);
  if (std::getenv("BENCH_RUN") != nullptr) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  const char* page = std::getenv("BENCH_PAGE");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string("quorlan://app/") + (page ? page : "index.html")).c_str());
  Popover popover;
  popover.window = window;
  if (tray != nullptr) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    if (std::getenv("BENCH_KEEP_SHOWN") == nullptr) {
      g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    popover.icon = gtk_status_icon_new_from_file(BENCH_TRAY_ICON);
    gtk_status_icon_set_name(popover.icon, tray);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(popover.icon, "button-press-event", G_CALLBACK(on_tray_button), &popover);
    g_signal_connect(popover.icon, "button-release-event", G_CALLBACK(on_tray_button), &popover);
    gtk_widget_show(view);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
