// A bare GTK + WebKitGTK window that loads the same embedded page the same way
// as the app (custom scheme, Brotli table, script-message handler with reply),
// and nothing else: the baseline the app's start-up and memory are measured
// against. Benchmark-only settings come from the environment:
//   QUORLAN_BENCH_MARKS=1           print timing marks on standard error
//   BENCH_CACHE_MODEL=document_viewer|web_browser   (default: WebKit's own)
//   BENCH_MEMORY_LIMIT_MB=N         memory-pressure limit for the web and network processes
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace quorlan::assets {
const shell::AssetTable& page();
}

namespace {

bool marks_on() { return std::getenv("QUORLAN_BENCH_MARKS") != nullptr; }

void mark(const char* name) {
  if (!marks_on()) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "quorlan-mark %s %lld\n", name,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = "quorlan://app";
  const auto* entry =
      uri.rfind(prefix, 0) == 0
          ? quorlan::assets::page().find(quorlan::shell::asset_path_for(uri.substr(prefix.size())))
          : nullptr;
  auto bytes = entry ? quorlan::shell::decompress(*entry)
                     : quorlan::Result<std::vector<std::uint8_t>>(quorlan::make_error("Not found"));
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* heap = new std::vector<std::uint8_t>(std::move(bytes.value()));
  GBytes* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(heap->size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(entry->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  static bool first = true;
  if (first) {
    first = false;
    mark("first-bridge-message");
  }
  JSCValue* result = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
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
  webkit_web_context_register_uri_scheme(context, "quorlan", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorlan");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorlan");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorlan",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorlan", G_CALLBACK(on_message),
                   nullptr);
  WebKitUserScript* probe = webkit_user_script_new(
      "window.webkit.messageHandlers.quorlan.postMessage({op: 'window.is_visible'}).catch(() => "
      "{});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorlan baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorlan://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
