// The reference service's HTTP/2 side, driven as a function: a client's bytes
// (the preface, then frames) go through the session, the bounds of each stream,
// the routes and handlers without a socket or TLS, and every deadline then
// passes. A 500 answer (a handler that threw) is a crash.
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server.h"
#include "service_fixture.h"

using quorlan::service::fuzzing::Fixture;

namespace {

// Whether any answer in the service's bytes has the status 500: the header blocks of its
// HEADERS and CONTINUATION frames, decoded in order.
bool has_status_500(std::string_view out) {
  nghttp2_hd_inflater* inflater = nullptr;
  if (nghttp2_hd_inflate_new(&inflater) != 0) std::abort();
  bool found = false;
  while (out.size() >= 9 && !found) {
    size_t length = (static_cast<uint8_t>(out[0]) << 16) | (static_cast<uint8_t>(out[1]) << 8) |
                    static_cast<uint8_t>(out[2]);
    uint8_t type = static_cast<uint8_t>(out[3]);
    uint8_t flags = static_cast<uint8_t>(out[4]);
    if (out.size() < 9 + length) break;
    auto block = out.substr(9, length);
    out.remove_prefix(9 + length);
    if (type != NGHTTP2_HEADERS && type != NGHTTP2_CONTINUATION) continue;
    const auto* in = reinterpret_cast<const uint8_t*>(block.data());
    size_t left = block.size();
    bool final_part = (flags & NGHTTP2_FLAG_END_HEADERS) != 0;
    for (;;) {
      nghttp2_nv nv;
      int inflate_flags = 0;
      ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &inflate_flags, in, left, final_part);
      if (used < 0) std::abort();  // the service wrote a broken header block
      in += used;
      left -= static_cast<size_t>(used);
      if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
          std::string_view(reinterpret_cast<const char*>(nv.name), nv.namelen) == ":status" &&
          std::string_view(reinterpret_cast<const char*>(nv.value), nv.valuelen) == "500")
        found = true;
      if ((inflate_flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
        nghttp2_hd_inflate_end_headers(inflater);
        break;
      }
      if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Fixture fixture;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out = fixture.service->http_server().answer_http2_bytes(input);
  if (has_status_500(out)) {
    std::fprintf(stderr, "500 answer to an HTTP/2 request\n");
    std::abort();
  }
  return 0;
}
