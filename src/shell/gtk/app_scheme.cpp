/*
 * Answers a WebKit request for an embedded page file. The URI is turned into an asset path, the
 * path is looked up in the table, and the entry found is decompressed. Each outcome, failures
 * included, fills in a status, a type and a body, and one shared tail wraps these in a stream and
 * finishes the request.
 */
#include "shell/gtk/app_scheme.h"

#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/glib_util.h"

namespace quorlan::shell::gtk {

void serve_app_asset(WebKitURISchemeRequest* request, const AssetTable* assets,
                     const std::string& content_security_policy) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view prefix = "quorlan://app/";
  std::string path;
  if (uri != nullptr && std::string_view(uri).starts_with(prefix)) {
    path = asset_path_for(std::string_view(uri).substr(prefix.size() - 1));
  }
  const AssetEntry* entry = assets != nullptr && !path.empty() ? assets->find(path) : nullptr;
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
  // Taken before the move below, which empties body; the response needs the length.
  const gsize size = body.size();
  // The bytes move to the heap because WebKit may read the stream after this function has
  // returned. GBytes borrows the vector's storage and deletes the vector when its last reference
  // goes.
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  GBytes* gbytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes));
  // The stream holds its own reference, so the bytes live on until it is finished with them.
  g_bytes_unref(gbytes);
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  if (!content_security_policy.empty()) {
    // The response takes this reference.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quorlan::shell::gtk
