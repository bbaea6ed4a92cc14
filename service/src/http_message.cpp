/*
 * Turns request targets and compressed bodies into what handlers read, and turns a finished
 * response into the header fields sent back over HTTP/1.x or HTTP/2. On the way in, a target is
 * split before it is decoded, and a body is inflated slice by slice under a size limit, with
 * failures reported as HTTP status codes rather than exceptions. On the way out, both field
 * builders drop the handler's own framing fields and write their own from the body size they are
 * given. No state is kept between calls.
 */
#include "http_message.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <boost/beast/http/status.hpp>
#include <brotli/decode.h>

namespace quorlan::service {
namespace {

constexpr size_t kSlice = 16 * 1024;

std::string lowercase(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// zlib or gzip data (told apart by its header), inflated into `out`.
int inflate_zlib(const std::string& in, std::string& out, size_t max_size) {
  z_stream z{};
  // 15 allows the largest window; adding 32 turns on the zlib/gzip header detection. The guard is
  // created only after this succeeds, and then frees the state on every return.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return 500;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char slice[kSlice];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(slice);
    z.avail_out = sizeof slice;
    rc = inflate(&z, Z_NO_FLUSH);
    // An empty body ends here too: inflate can make no progress and returns Z_BUF_ERROR, so the
    // answer is 400.
    if (rc != Z_OK && rc != Z_STREAM_END) return 400;
    size_t made = sizeof slice - z.avail_out;
    // Tested before appending, so `out` never passes the limit. With max_size 20000, a first slice
    // of 16384 is kept, and a second of 3617 would make 20001 and gives 413.
    if (out.size() + made > max_size) return 413;
    out.append(slice, made);
    if (rc == Z_OK && made == 0 && z.avail_in == 0) return 400;  // the data ends too early
  }
  return 0;
}

int inflate_brotli(const std::string& in, std::string& out, size_t max_size) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return 500;
  const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_in = in.size();
  uint8_t slice[kSlice];
  for (;;) {
    uint8_t* next_out = slice;
    size_t avail_out = sizeof slice;
    // The call advances next_in and avail_in itself, while the output slice starts afresh each
    // round. Only a result asking for more output room loops again.
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                            nullptr);
    size_t made = sizeof slice - avail_out;
    if (out.size() + made > max_size) return 413;
    out.append(reinterpret_cast<char*>(slice), made);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return 0;
    if (rc == BROTLI_DECODER_RESULT_ERROR) return 400;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return 400;  // the data ends too early
  }
}

}  // namespace

void set_target(httplib::Request& req, std::string_view target) {
  req.target = std::string(target);
  // Splitting comes before decoding, so an encoded %3F stays in the path. "/a%20b?x=1" gives path
  // "/a b" and x=1; without a '?', npos makes substr take the whole target.
  size_t query = target.find('?');
  req.path = httplib::detail::decode_url(std::string(target.substr(0, query)), false);
  req.params.clear();
  if (query != std::string_view::npos)
    httplib::detail::parse_query_text(std::string(target.substr(query + 1)), req.params);
}

int decode_body(httplib::Request& req, size_t max_size) {
  std::string encoding = lowercase(req.get_header_value("Content-Encoding"));
  if (encoding.empty() || encoding == "identity") return 0;
  std::string out;
  // Stays 415 unless the whole value matches one name, so a list such as "gzip, br" is refused.
  int status = 415;
  if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
    status = inflate_zlib(req.body, out, max_size);
  else if (encoding == "br")
    status = inflate_brotli(req.body, out, max_size);
  // Replaced only on success. Content-Encoding is left in place, so a second call would try to
  // inflate the plain body again.
  if (status == 0) req.body = std::move(out);
  return status;
}

// An unset status of -1 counts as having no body, so Exchange::settle must turn it into 200 before
// a head is built.
bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

bool asks_to_close(const httplib::Response& res) {
  auto [first, last] = res.headers.equal_range("Connection");
  return std::any_of(first, last, [](const auto& h) { return lowercase(h.second) == "close"; });
}

namespace {

// Fields the server writes itself, from how it frames the body and the connection.
bool framing_field(const std::string& key) {
  // Expects a key already in lower case. Letting these through could send a second, conflicting
  // Content-Length.
  return key == "content-length" || key == "connection" || key == "transfer-encoding";
}

// Fields that only mean something on one HTTP/1.1 connection and HTTP/2 forbids.
bool http1_connection_field(const std::string& key) {
  return key == "keep-alive" || key == "proxy-connection" || key == "upgrade";
}

}  // namespace

std::string answer_head(const httplib::Response& res, size_t body_size, bool keep_alive,
                        bool http10) {
  std::string out;
  out.reserve(256);
  out += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  auto reason = boost::beast::http::obsolete_reason(
      boost::beast::http::int_to_status(static_cast<unsigned>(res.status)));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : res.headers) {
    std::string key = lowercase(name);
    if (framing_field(key)) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (status_has_body(res.status)) {
    out += "Content-Length: ";
    out += std::to_string(body_size);
    out += "\r\n";
  }
  // HTTP/1.1 connections persist by default, so keep-alive is spelled out only for HTTP/1.0.
  if (!keep_alive)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

std::vector<std::pair<std::string, std::string>> http2_answer_fields(const httplib::Response& res,
                                                                     size_t body_size) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(res.headers.size() + 2);
  // HTTP/2 requires pseudo-header fields to come before regular ones.
  out.emplace_back(":status", std::to_string(res.status));
  for (const auto& [name, value] : res.headers) {
    std::string key = lowercase(name);
    if (framing_field(key) || http1_connection_field(key)) continue;
    out.emplace_back(std::move(key), value);
  }
  if (status_has_body(res.status)) out.emplace_back("content-length", std::to_string(body_size));
  return out;
}

}  // namespace quorlan::service
