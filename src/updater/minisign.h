// minisign signature verification (published format), on libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorlan::updater::minisign {

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 hash; "Ed": over the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: "untrusted comment: ..." line, then the base64 key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// A signature file: untrusted comment, signature, "trusted comment: ...", global signature.
Result<Signature> parse_signature(std::string_view file_text);

// Standard base64 (padding required, no whitespace).
Result<std::string> decode_base64(std::string_view text);

// Key id, then the signature over the data, then the global signature over the
// signature and the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Both arguments are base64 of the whole file, as the settings and the update
// endpoint carry them. Answers the verified trusted comment.
Result<std::string> verify_base64(std::string_view public_key_b64, std::string_view signature_b64,
                                  std::span<const std::uint8_t> data);

// The same with the signature file's text as it is.
Result<std::string> verify_signature_file(std::string_view public_key_b64,
                                          std::string_view signature_file,
                                          std::span<const std::uint8_t> data);

}  // namespace quorlan::updater::minisign
