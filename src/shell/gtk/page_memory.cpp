/*
 * Runs a trim callback once the window state has stayed the same for a while, and sends the trim
 * message to a page. set_shown() keeps at most one timer pending and on_timeout() ends it. source_
 * is that timer's id, or 0 when none is pending.
 */
#include "shell/gtk/page_memory.h"

#include <string>
#include <utility>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

namespace {

constexpr const char* kTrimMessage = "quorlan.trim-memory";

void on_reply(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply == nullptr) {
    // No extension in that process (a bundle without it) or the process ended: nothing
    // was trimmed, and nothing needs to be.
    if (error != nullptr) g_error_free(error);
    return;
  }
  GVariant* sizes = webkit_user_message_get_parameters(reply);
  // g_variant_get needs a value that matches its format, so a reply of another shape is ignored.
  if (sizes != nullptr && g_variant_is_of_type(sizes, G_VARIANT_TYPE("(tt)"))) {
    guint64 before = 0;
    guint64 after = 0;
    g_variant_get(sizes, "(tt)", &before, &after);
    const std::string name =
        "page-memory-trimmed " + std::to_string(before) + "->" + std::to_string(after) + "KiB";
    mark(name.c_str());
  }
  g_object_unref(reply);
}

}  // namespace

PageMemory::PageMemory(std::function<void()> trim, Delays delays)
    : trim_(std::move(trim)), delays_(delays) {}

PageMemory::~PageMemory() {
  if (source_ != 0) g_source_remove(source_);
}

void PageMemory::set_shown(bool shown) {
  // known_ lets the first call through even when it reports hidden, the state shown_ starts with.
  if (known_ && shown == shown_) return;
  known_ = true;
  shown_ = shown;
  if (source_ != 0) g_source_remove(source_);
  const auto wait = shown ? delays_.after_show : delays_.after_hide;
  source_ = g_timeout_add(static_cast<guint>(wait.count()), on_timeout, this);
}

gboolean PageMemory::on_timeout(gpointer self) {
  auto* memory = static_cast<PageMemory*>(self);
  // Cleared before the callback: this source ends on return, and a set_shown() made from trim_
  // must neither remove it nor have its new id overwritten.
  memory->source_ = 0;
  memory->trim_();
  return G_SOURCE_REMOVE;
}

void trim_page_memory(WebKitWebView* view) {
  // The message is floating: the call takes it.
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(kTrimMessage, nullptr),
                                       nullptr, on_reply, nullptr);
}

}  // namespace quorlan::shell::gtk
