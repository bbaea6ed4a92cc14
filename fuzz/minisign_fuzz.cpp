// minisign public-key and signature parsing and verification.
// Input: public-key file text, NUL, signature file text, NUL, signed data.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "updater/minisign.h"

namespace ms = quorlan::updater::minisign;

namespace {
std::string_view next_part(std::string_view& rest) {
  const auto nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = next_part(rest);
  const std::string_view sig_text = next_part(rest);
  std::vector<std::uint8_t> payload(rest.begin(), rest.end());

  (void)ms::decode_base64(key_text);
  const auto key = ms::parse_public_key(key_text);
  const auto sig = ms::parse_signature(sig_text);
  if (key && sig) {
    if (ms::verify(*key, *sig, payload)) {
      // A valid signature covers every byte: changing one must fail.
      if (payload.empty())
        payload.push_back(0);
      else
        payload[payload.size() / 2] ^= 0x01;
      if (ms::verify(*key, *sig, payload)) std::abort();
    }
  }
  // The settings and the update endpoint carry both files as base64.
  (void)ms::verify_base64(key_text, sig_text, payload);
  return 0;
}
