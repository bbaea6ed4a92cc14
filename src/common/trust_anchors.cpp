/*
 * Turns a PEM bundle into a list of trust anchors and checks server certificate chains against
 * that list with OpenSSL. Parsing cuts the text into blocks, reads each one and keeps it as
 * re-encoded PEM plus a printable subject and an authority flag. Verification and host matching
 * parse that stored PEM again on each call, so no OpenSSL object outlives the function that made
 * it. Smart pointers own those objects, and the OpenSSL error queue is emptied after steps that
 * may fail.
 */
#include "common/trust_anchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

namespace quorlan::net {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reads the first certificate in `pem`, or gives null when there is none or it is malformed. The
// memory BIO reads the caller's bytes in place, so `pem` only has to live through the call.
X509Ptr read_certificate(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed read leaves entries in the thread's error queue, where a later OpenSSL caller could
  // take them for its own failure.
  ERR_clear_error();
  return cert;
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(std::max(0L, size)));
}

// Prints a distinguished name for messages. It never fails: a printing error gives "?" and a name
// without parts gives "no name", so callers can join the result unchecked.
std::string name_of(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 2253's escaping, in the certificate's own order, comma and space between parts.
  constexpr unsigned long kFlags =
      (XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) return "?";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string("no name");
}

// The certificate PEM blocks of `text`, each from its BEGIN to its END line.
Result<std::vector<std::string_view>> certificate_blocks(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> blocks;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    const std::size_t end = text.find(kEnd, at + kBegin.size());
    if (end == std::string_view::npos) {
      // The number counts from 1: with two complete blocks already found, the message names
      // certificate 3.
      return make_error(ErrorCode::invalid_argument,
                        "certificate " + std::to_string(blocks.size() + 1) + " has no END line");
    }
    // The length covers the 25 characters of the END marker: with BEGIN at 10 and END at 900 the
    // block is 900 + 25 - 10 = 915 long, and the next search starts at 925.
    blocks.push_back(text.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
  }
  return blocks;
}

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  // Frees the certificates along with the stack, so whatever is pushed must belong to the stack
  // alone.
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::string describe_certificate(X509* cert) {
  return name_of(X509_get_subject_name(cert)) + ", issued by " +
         name_of(X509_get_issuer_name(cert));
}

}  // namespace

Result<TrustAnchors> TrustAnchors::parse(std::string_view pem_bundle) {
  auto blocks = certificate_blocks(pem_bundle);
  if (!blocks) return blocks.error();
  if (blocks->empty()) {
    return make_error(ErrorCode::invalid_argument,
                      "the trusted certificates hold no PEM certificate");
  }
  TrustAnchors anchors;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    // One unreadable block fails the whole bundle, so a list is never returned with some of its
    // certificates left out.
    X509Ptr cert = read_certificate((*blocks)[i]);
    if (!cert) {
      return make_error(ErrorCode::invalid_argument,
                        "trusted certificate " + std::to_string(i + 1) + " of " +
                            std::to_string(blocks->size()) + " is not a valid PEM certificate");
    }
    TrustedCertificate entry;
    entry.pem = pem_of(cert.get());
    entry.subject = name_of(X509_get_subject_name(cert.get()));
    // X509_check_ca is also non-zero for some older forms of CA certificate, such as a self-signed
    // version 1 one, so the flag is wider than basicConstraints alone.
    entry.authority = X509_check_ca(cert.get()) != 0;
    anchors.certificates_.push_back(std::move(entry));
  }
  return anchors;
}

bool TrustAnchors::names_host(const TrustedCertificate& certificate, std::string_view host) {
  X509Ptr cert = read_certificate(certificate.pem);
  if (!cert) return false;
  const std::string name(host);
  const int ip = X509_check_ip_asc(cert.get(), name.c_str(), 0);
  const bool named = ip >= 0 ? ip == 1
                             : X509_check_host(cert.get(), name.data(), name.size(),
                                               X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  ERR_clear_error();
  return named;
}

std::string TrustAnchors::describe(std::string_view pem) {
  X509Ptr cert = read_certificate(pem);
  if (!cert) return "a certificate that does not parse";
  return describe_certificate(cert.get());
}

bool TrustAnchors::has_authorities() const {
  return std::any_of(certificates_.begin(), certificates_.end(),
                     [](const TrustedCertificate& c) { return c.authority; });
}

Status TrustAnchors::verify(std::span<const std::string> chain, std::string_view host,
                            std::optional<std::time_t> at) const {
  if (chain.empty()) {
    return make_error(ErrorCode::invalid_argument, std::string(host) + " presented no certificate");
  }
  // Declared before the context, which borrows the leaf certificate: locals are destroyed in
  // reverse order, so the context goes first, then the stack and the store, and these certificates
  // last.
  std::vector<X509Ptr> presented;
  for (const auto& pem : chain) {
    X509Ptr cert = read_certificate(pem);
    if (!cert) {
      return make_error(ErrorCode::invalid_argument,
                        "a certificate " + std::string(host) + " presented does not parse");
    }
    presented.push_back(std::move(cert));
  }

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx) return make_error("out of memory checking a certificate");
  for (const auto& anchor : certificates_) {
    X509Ptr cert = read_certificate(anchor.pem);
    if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1) {
      ERR_clear_error();  // a certificate given twice is refused: one copy is enough
    }
  }
  for (std::size_t i = 1; i < presented.size(); ++i) {
    // Ownership moves to the stack only once the push has succeeded, otherwise both would free the
    // certificate. The loop starts at 1 because the first certificate is the server's own and is
    // still needed for the refusal message.
    if (sk_X509_push(untrusted.get(), presented[i].get()) > 0) presented[i].release();
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), presented[0].get(), untrusted.get()) != 1) {
    ERR_clear_error();
    return make_error("cannot set up the check of a certificate");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // A certificate of the bundle is an anchor as it stands, signed by whom it may.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // The server's certificate must be usable for TLS servers; one limited to client use is refused
  // even when its chain is good.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  const std::string name(host);
  // The call fails when the text is not an IP address, which makes it the test for choosing
  // between an address check and a DNS name check.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, name.data(), name.size());
  }
  // Without a time set here, OpenSSL judges the validity dates by the current clock.
  if (at) X509_VERIFY_PARAM_set_time(param, *at);

  const bool trusted = X509_verify_cert(ctx.get()) == 1;
  // The reason is kept in the context, apart from the error queue, so clearing the queue does not
  // lose it.
  const int error = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  if (trusted) return {};
  return make_error(ErrorCode::refused,
                    "the certificate of " + name + " (" + describe_certificate(presented[0].get()) +
                        ") is not trusted: " + X509_verify_cert_error_string(error));
}

}  // namespace quorlan::net
