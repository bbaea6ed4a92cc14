#pragma once
// Sending sign-in links by mail. The service holds one Mailer when SMTP is
// configured (--smtp-url, --smtp-from, --smtp-credentials, --smtp-insecure);
// without one, links reach people only through `quorlan-service admin
// sign-in-link`.

#include <string>

#include "common/result.h"

namespace quorlan::service {

struct SmtpSettings {
  std::string url;               // smtp://host:port or smtps://host:port
  std::string from;              // the sender address
  std::string credentials_file;  // "user:password" on its first line; empty for none
  bool allow_plain = false;      // a local relay without TLS is acceptable
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Sends the website sign-in `link` to `to_email`. Blocks until the mail
  // server has accepted or refused it.
  virtual Status send_sign_in_link(const std::string& to_email, const std::string& link) = 0;
};

}  // namespace quorlan::service
