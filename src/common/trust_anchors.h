// The certificates a build trusts for the service's host (QUORLAN_TRUSTED_CERT):
// a PEM bundle holding the team's certificate authority (or several), or the
// service's own certificate as it is. The check a TLS client makes with these
// as its only anchors, for clients that cannot be given a trust store of their
// own (the web view): the chain a server presented must lead to one of them
// (a certificate of the bundle counts as an anchor even when it is not
// self-signed, as it does for libcurl), be within its dates, be meant for a
// server and name the host that was asked for.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorlan::net {

struct TrustedCertificate {
  std::string pem;         // this certificate alone, as one PEM block
  std::string subject;     // "CN=Quorlan Demo CA", for messages
  bool authority = false;  // basicConstraints CA:TRUE: it signs other certificates
};

class TrustAnchors {
 public:
  // Every certificate of the bundle, in order. Text around and between the PEM
  // blocks is ignored; a bundle without a certificate, or with a block that
  // does not parse, is refused with a message saying which.
  static Result<TrustAnchors> parse(std::string_view pem_bundle);

  const std::vector<TrustedCertificate>& certificates() const { return certificates_; }
  // True when some certificate of the bundle is an authority: a server may then
  // present certificates the bundle does not hold, and each must be checked.
  bool has_authorities() const;
  // True when `certificate` is issued to `host` (a DNS name or an IP address):
  // a server's own certificate, which a client may trust as it is.
  static bool names_host(const TrustedCertificate& certificate, std::string_view host);
  // "CN=127.0.0.1, issued by CN=Quorlan Demo CA" for a PEM certificate, for messages.
  static std::string describe(std::string_view pem);

  // Ok when `chain` (the PEM blocks a server presented, its own certificate
  // first) is trusted for `host` (a DNS name or an IP address) at `at` (default:
  // now). A refusal (ErrorCode::refused) names the host, the presented
  // certificate and the reason; a chain that does not parse is invalid_argument.
  Status verify(std::span<const std::string> chain, std::string_view host,
                std::optional<std::time_t> at = std::nullopt) const;

 private:
  std::vector<TrustedCertificate> certificates_;
};

}  // namespace quorlan::net
