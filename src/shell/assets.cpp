/*
 * Turns request paths into table keys and unpacks the embedded files they name. The key made by
 * asset_path_for is matched exactly by AssetTable::find, and the entry found can be handed to
 * decompress. An undecodable path and a missing entry are reported as an empty string and a null
 * pointer, while damaged data gives an error. The MIME lookup works from the file name alone and
 * does not touch the table.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

#include "common/hex.h"

namespace quorlan::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.original_size);
  // Goes in as the room available and comes back as the bytes written. A stream longer than
  // original_size fails to decode; a shorter one is caught by the size comparison.
  std::size_t out_size = out.size();
  const auto rc = BrotliDecoderDecompress(entry.size, entry.data, &out_size, out.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.original_size) {
    return make_error("embedded file " + std::string(entry.path) + " is damaged");
  }
  return out;
}

std::string asset_path_for(std::string_view uri_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the path as a literal '?'.
  uri_path = uri_path.substr(0, uri_path.find_first_of("?#"));
  std::string out;
  out.reserve(uri_path.size() + 1);
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    const char c = uri_path[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both hex digits must be present: "%2" has size 2, so at i = 0 the test 2 >= 2 refuses it.
    // "%20" passes and gives 2 * 16 + 0 = 32, a space.
    if (i + 2 >= uri_path.size()) return {};
    const int hi = hex_value(uri_path[i + 1]);
    const int lo = hex_value(uri_path[i + 2]);
    if (hi < 0 || lo < 0) return {};
    const char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return {};
    out.push_back(decoded);
    i += 2;
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  // Tested after decoding, so "%2F" leads to the index page just as "/" does.
  if (out == "/") out = "/index.html";
  return out;
}

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
  }};
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension and gets the
  // generic type.
  const auto slash = file_name.find_last_of('/');
  const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lower-cased to match the table, so "LOGO.PNG" is found as "png". A name ending in a dot gives
  // an empty extension, which matches nothing.
  std::string ext(base.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace quorlan::shell
