#pragma once
// Sending approval codes by mail. The service holds one Mailer when SMTP is
// configured (--smtp-url, --smtp-from, --smtp-credentials); without one,
// codes reach people only through `quorlan-service admin issue-code`.

#include <string>

#include "common/result.h"

namespace quorlan::service {

struct SmtpSettings {
  std::string url;               // smtp://host:port or smtps://host:port
  std::string from;              // the sender address
  std::string credentials_file;  // "user:password" on its first line; empty for none
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Sends the six-digit sign-in `code` to `to_email`. Blocks until the mail
  // server has accepted or refused it.
  virtual Status send_code(const std::string& to_email, const std::string& code) = 0;
};

}  // namespace quorlan::service
