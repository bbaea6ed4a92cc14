/*
 * Checks signature verification with key pairs and signatures generated for the run, over an
 * archive built by the fixtures. One set of keys is made per suite, and each test signs the same
 * kind of data and passes key, signature and bytes to verify_base64(). The refusal cases start
 * from a valid signature and change one part of it, using edit_line() and line_of() to take the
 * text apart and encode it again. Expected errors are compared in full, so a malformed input, a
 * foreign key and a failed check must stay distinguishable.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "updater_fixtures.h"

namespace fs = std::filesystem;

namespace {

namespace ms = quorlan::updater::minisign;
using namespace quorlan::testing;

// The folder and both key pairs are static and shared by the tests, so they must be treated as
// read-only. The data is built anew for each test.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = make_key(dir_->path(), "release");
    other_ = make_key(dir_->path(), "other");
  }
  // Deleting the folder ends the life of the key files, which sign() may need, so it waits until
  // the last test has run.
  static void TearDownTestSuite() { delete dir_; }

  static const fs::path& dir() { return dir_->path(); }
  static inline TempDir* dir_ = nullptr;
  static inline MinisignKey key_, other_;
  const std::string data_ = make_tgz(bundle_entries("0.2.0"));
};

// Replaces line `index` (0-based) of a base64'd signature file.
std::string edit_line(const std::string& sig_b64, size_t index, const std::string& line) {
  // Dereferenced without a check: callers must pass a signature that decodes.
  std::string text = *ms::decode_base64(sig_b64);
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at() throws on an index past the last line, so a wrong index fails the test instead of leaving
  // the signature unchanged.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

// Reads `index` + 1 lines and keeps the last one, so index 1 gives the second line, which holds
// the encoded signature.
std::string line_of(const std::string& sig_b64, size_t index) {
  std::stringstream in(*ms::decode_base64(sig_b64));
  std::string l;
  for (size_t i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign(key_, data_, dir(), legacy);
    const auto parsed = ms::parse_signature(*ms::decode_base64(sig));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The form is recognised from the signature itself; the verifying call below is not told which
    // one to expect.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "Quorlan version:0.2.0 file:update.tar.gz");
    const auto st = ms::verify_base64(key_.pub_b64(), sig, bytes_of(data_));
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(*st, parsed->trusted_comment);  // the verified comment
  }
}

TEST_F(Minisign, RefusesWrongKeysTamperingAndMalformedData) {
  const std::string sig = sign(key_, data_, dir());
  const std::string legacy_sig = sign(key_, data_, dir(), /*legacy=*/true);
  std::string tampered = data_;
  // Flips one bit in the middle and keeps the length, so only a check over the content can notice
  // it.
  tampered[tampered.size() / 2] ^= 0x01;
  // Same key id as ours but another public key: only the Ed25519 check can tell.
  std::string foreign_key_line = *ms::decode_base64(other_.pub_b64());
  const std::string our_key_text = *ms::decode_base64(key_.pub_b64());
  // Cuts out the second line of a key file, the text between the first and second line break, and
  // decodes it. For "c\nAB\n" the breaks are at 1 and 4, so it takes 4 - 1 - 1 = 2 characters from
  // position 2.
  auto key_bytes = [](const std::string& file) {
    return *ms::decode_base64(file.substr(
        file.find('\n') + 1, file.find('\n', file.find('\n') + 1) - file.find('\n') - 1));
  };
  // The first 10 bytes are the 2-byte algorithm and the 8-byte key id, taken from our key. The
  // rest is the other key's public part.
  std::string impostor =
      key_bytes(our_key_text).substr(0, 10) + key_bytes(foreign_key_line).substr(10);
  const std::string impostor_key =
      base64("untrusted comment: impostor\n" + base64(impostor) + "\n");

  struct Case {
    const char* name;
    std::string pubkey, signature, data;
    const char* message;
  };
  // Each row changes one thing. The short signature keeps 40 characters, which is still valid
  // base64 for 30 bytes, so it is the length that gets refused. Changing the algorithm to `Ed`
  // leaves the signature well formed, but it is then checked against the data itself instead of
  // its hash and fails as a verification.
  const Case cases[] = {
      {"another key", other_.pub_b64(), sig, data_, ms::kDifferentKey},
      {"same key id, other key", impostor_key, sig, data_, ms::kVerificationFailed},
      {"tampered archive", key_.pub_b64(), sig, tampered, ms::kVerificationFailed},
      {"tampered archive, legacy", key_.pub_b64(), legacy_sig, tampered, ms::kVerificationFailed},
      {"truncated archive", key_.pub_b64(), sig, data_.substr(0, data_.size() - 1),
       ms::kVerificationFailed},
      {"tampered trusted comment", key_.pub_b64(),
       edit_line(sig, 2, "trusted comment: timestamp:1900000000"), data_, ms::kVerificationFailed},
      {"prehashed flag flipped to legacy", key_.pub_b64(),
       edit_line(sig, 1, base64("Ed" + ms::decode_base64(line_of(sig, 1))->substr(2))), data_,
       ms::kVerificationFailed},
      {"signature not base64", key_.pub_b64(), "not*base64!", data_, ms::kInvalidEncoding},
      {"signature line not base64", key_.pub_b64(), edit_line(sig, 1, "####"), data_,
       ms::kInvalidEncoding},
      {"signature too short", key_.pub_b64(), edit_line(sig, 1, line_of(sig, 1).substr(0, 40)),
       data_, ms::kInvalidEncoding},
      {"unknown algorithm", key_.pub_b64(),
       edit_line(sig, 1, base64("Xx" + ms::decode_base64(line_of(sig, 1))->substr(2))), data_,
       ms::kInvalidEncoding},
      {"no untrusted comment", key_.pub_b64(), edit_line(sig, 0, "a comment"), data_,
       ms::kInvalidEncoding},
      {"no trusted comment prefix", key_.pub_b64(), edit_line(sig, 2, "timestamp:1700000000"),
       data_, ms::kInvalidEncoding},
      {"signature cut after two lines", key_.pub_b64(),
       base64("untrusted comment: x\n" + line_of(sig, 1) + "\n"), data_, ms::kInvalidEncoding},
      {"public key not base64", "%%%", sig, data_, ms::kInvalidEncoding},
      {"public key without comment line", base64(our_key_text.substr(our_key_text.find('\n') + 1)),
       sig, data_, ms::kInvalidEncoding},
      {"public key line malformed", base64("untrusted comment: k\nRWQ=\n"), sig, data_,
       ms::kInvalidEncoding},
      {"empty signature", key_.pub_b64(), "", data_, ms::kInvalidEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = ms::verify_base64(c.pubkey, c.signature, bytes_of(c.data));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.message);
  }
}

TEST_F(Minisign, PublicKeyFileParsesWithEitherLineEnding) {
  std::string text = read_file(key_.pub);
  std::string crlf;
  // Turns each line feed into a carriage return and line feed. A carriage return left at the end
  // of the key line would spoil its base64, so the parser has to strip it.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string sig = sign(key_, data_, dir());
  for (const std::string& file : {text, crlf}) {
    const auto st = ms::verify_base64(base64(file), sig, bytes_of(data_));
    EXPECT_TRUE(st.ok()) << st.error().message;
  }
}

}  // namespace
