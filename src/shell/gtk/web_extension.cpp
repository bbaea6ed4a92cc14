// Loaded by the engine into the page's web process (never into the app's own): gives the
// process's free heap pages back to the system when the app asks.
//
// glibc returns freed memory only from the top of its heap; what a workspace refresh or a
// layout frees below a block still in use stays resident, and over a day of refreshes the
// web process grows by it. malloc_trim hands every whole free page back. The app asks a
// while after the popover hides (and a while after it shows, once the page has loaded
// what it shows), so the work never falls on a frame the user waits for.
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTrimMessage = "quorlan.trim-memory";

// The process's resident memory in KiB, from /proc/self/statm (0 when unreadable).
guint64 resident_kib() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  return read
             ? static_cast<guint64>(resident) * (static_cast<guint64>(sysconf(_SC_PAGESIZE)) / 1024)
             : 0;
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kTrimMessage) != 0) return FALSE;
  const guint64 before = resident_kib();
  malloc_trim(0);
  const guint64 after = resident_kib();
  // The reply says what the process held before and after, in KiB.
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kTrimMessage, g_variant_new("(tt)", before, after)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
