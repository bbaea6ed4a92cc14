/*
 * Builds P-256 keys and X.509 certificates in memory with OpenSSL and hands them out as PEM text.
 * Roots, intermediates, issued certificates and self-signed ones all go through make_certificate,
 * which differs only in who signs and which extensions are added. An authority keeps its key and
 * certificate in its state, because each later signature needs both. OpenSSL failures that are
 * checked surface as exceptions.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace quorlan::testing {

namespace {

// These deleters let unique_ptr release OpenSSL objects even when check() throws halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher and password arguments leave the key unencrypted, so it loads without a
  // passphrase.
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text must be copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
  // and "keyid" is copied from the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, value.c_str());
  // X509_add_ext appends a copy (-1 means at the end), so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Gives 1001, 1002 and so on; the atomic keeps numbers distinct across threads, so no two
// certificates of one process share a serial.
long next_serial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

// A certificate for `key` named `cn`, signed by `issuer_key` (and named after
// `issuer`, or itself when that is null).
X509Ptr make_certificate(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                         long from_days, long until_days, bool authority,
                         const std::vector<std::string>& names) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), next_serial());
  // Offsets are seconds from now: -1 day becomes -86400, so the certificate is already valid when
  // made.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until_days * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject must be set before the issuer name
  // is copied from it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  std::string alt;
  for (const auto& n : names) alt += (alt.empty() ? "" : ",") + n;
  if (!alt.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt);
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  // Signing comes last because the signature covers every field and extension above. X509_sign
  // returns the signature's size, hence the test for more than zero.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> TestCertificate::write(
    const std::filesystem::path& dir, const std::string& name) const {
  const auto cert = dir / (name + ".pem");
  const auto key = dir / (name + ".key");
  // The temporary stream closes at the end of the statement, so the contents are flushed before
  // the paths are returned.
  std::ofstream(cert, std::ios::binary) << cert_pem;
  std::ofstream(key, std::ios::binary) << key_pem;
  return {cert, key};
}

// Defined here so that the header needs no OpenSSL types.
struct TestAuthority::State {
  KeyPtr key;
  X509Ptr cert;
  TestCertificate pems;
};

TestAuthority::TestAuthority(const std::string& name) : state_(std::make_unique<State>()) {
  state_->key = new_key();
  state_->cert =
      make_certificate(state_->key.get(), name, nullptr, state_->key.get(), -365, 3650, true, {});
  state_->pems = {cert_pem(state_->cert.get()), key_pem(state_->key.get())};
}

TestAuthority::TestAuthority(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header, since unique_ptr can destroy State only where it is a
// complete type. A moved-from authority has no state and must not be asked for certificates.
TestAuthority::~TestAuthority() = default;
TestAuthority::TestAuthority(TestAuthority&&) noexcept = default;
TestAuthority& TestAuthority::operator=(TestAuthority&&) noexcept = default;

const TestCertificate& TestAuthority::certificate() const { return state_->pems; }

// Each call makes a new key. The result is plain text, so it outlives the authority.
TestCertificate TestAuthority::issue(const IssueOptions& options) const {
  KeyPtr key = new_key();
  X509Ptr cert = make_certificate(key.get(), options.common_name, state_->cert.get(),
                                  state_->key.get(), options.valid_from_days,
                                  options.valid_until_days, options.authority, options.names);
  return {cert_pem(cert.get()), key_pem(key.get())};
}

TestAuthority TestAuthority::intermediate(const std::string& name) const {
  auto state = std::make_unique<State>();
  state->key = new_key();
  // `state` is the new authority and `state_` this one: the new key goes into the certificate,
  // this one's key signs it. The pems hold only the new certificate, not the chain above it.
  state->cert = make_certificate(state->key.get(), name, state_->cert.get(), state_->key.get(),
                                 -365, 1825, true, {});
  state->pems = {cert_pem(state->cert.get()), key_pem(state->key.get())};
  return TestAuthority(std::move(state));
}

// Passing its own key as the signer makes it self-signed; `options.authority` is ignored, so the
// result is marked CA:FALSE.
TestCertificate self_signed_server(const IssueOptions& options) {
  KeyPtr key = new_key();
  X509Ptr cert =
      make_certificate(key.get(), options.common_name, nullptr, key.get(), options.valid_from_days,
                       options.valid_until_days, false, options.names);
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace quorlan::testing
