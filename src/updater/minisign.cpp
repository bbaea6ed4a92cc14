/*
 * Turns minisign key and signature texts into fixed-size arrays and checks them with libsodium's
 * Ed25519 calls. The entry points that take text decode the key, parse both inputs, run the check
 * and stop at the first failure. They hand back the trusted comment only once the check has
 * passed. A parsed Signature proves nothing by itself, because the parsers look at layout and
 * lengths alone. The one piece of shared state is libsodium's initialisation, done on first use.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quorlan::updater::minisign {

namespace {

bool sodium_ready() {
  // A static local is set once even when threads race here, so a failed start is remembered for
  // the life of the process. sodium_init answers 1 when the library was already initialised, hence
  // the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their line endings; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", and
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The exact length lets callers index and copy at fixed offsets without further bounds checks.
bool decode_exact(std::string_view b64, std::vector<std::uint8_t>& out, size_t expected) {
  auto bytes = decode_base64(b64);
  if (!bytes || bytes->size() != expected) return false;
  out.assign(bytes->begin(), bytes->end());
  return true;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  // Three bytes for every four characters, plus three spare for short or uneven input: a
  // 56-character key line gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and can
  // still report success. Comparing `end` with the end of the text is what refuses a stray newline
  // or trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return make_error(kInvalidEncoding);
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return make_error(kInvalidEncoding);
  for (size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return make_error(kInvalidEncoding);
  std::vector<std::uint8_t> raw;
  // The 42 bytes are two algorithm letters, the key id at offset 2 and the key at offset 10.
  if (!decode_exact(lines[1], raw, 2 + 8 + 32) || raw[0] != 'E' || raw[1] != 'd')
    return make_error(kInvalidEncoding);
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return make_error(kInvalidEncoding);
  for (size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return make_error(kInvalidEncoding);
  std::vector<std::uint8_t> raw, global;
  if (!decode_exact(lines[1], raw, 2 + 8 + 64) || !decode_exact(lines[3], global, 64))
    return make_error(kInvalidEncoding);
  Signature sig;
  // Only the case of the second letter tells the two modes apart. A public key carries "Ed" in
  // either mode.
  if (raw[0] == 'E' && raw[1] == 'D')
    sig.prehashed = true;
  else if (raw[0] == 'E' && raw[1] == 'd')
    sig.prehashed = false;
  else
    return make_error(kInvalidEncoding);
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  // Neither signature covers the key id, so this match proves nothing; it gives a wrong key its
  // own message before any hashing.
  if (key.key_id != sig.key_id) return make_error(kDifferentKey);
  int rc;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc =
        crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return make_error(kVerificationFailed);
  // Signing the 64 signature bytes together with the comment ties the two, so a comment taken from
  // another release fails here.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return make_error(kVerificationFailed);
  return ok_status();
}

Result<std::string> verify_base64(std::string_view public_key_b64, std::string_view signature_b64,
                                  std::span<const std::uint8_t> data) {
  auto key_text = decode_base64(public_key_b64);
  if (!key_text) return key_text.error();
  auto key = parse_public_key(*key_text);
  if (!key) return key.error();
  // There are two layers of base64 here: the outer one wraps the whole file, whose second and
  // fourth lines are base64 again.
  auto sig_text = decode_base64(signature_b64);
  if (!sig_text) return sig_text.error();
  auto sig = parse_signature(*sig_text);
  if (!sig) return sig.error();
  if (auto st = verify(*key, *sig, data); !st) return st.error();
  return std::move(sig->trusted_comment);
}

Result<std::string> verify_signature_file(std::string_view public_key_b64,
                                          std::string_view signature_file,
                                          std::span<const std::uint8_t> data) {
  auto key_text = decode_base64(public_key_b64);
  if (!key_text) return key_text.error();
  auto key = parse_public_key(*key_text);
  if (!key) return key.error();
  auto sig = parse_signature(signature_file);
  if (!sig) return sig.error();
  if (auto st = verify(*key, *sig, data); !st) return st.error();
  return std::move(sig->trusted_comment);
}

}  // namespace quorlan::updater::minisign
