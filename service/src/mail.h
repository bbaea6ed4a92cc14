#pragma once
// Sign-in links by mail over SMTP, through libcurl.
//
// The server is an smtp:// URL (STARTTLS required) or an smtps:// URL (TLS
// from the first byte). Only `allow_plain` (--smtp-insecure, for a relay on
// the same machine) lets a mail go without TLS, and never with credentials:
// a password or a sign-in link never crosses the network in clear unasked. The
// credentials come from a file, never from the URL, and appear in no message
// or log line. Addresses are checked before they go into a header, so a
// recipient can never add headers or recipients of its own.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "mailer.h"

namespace quorlan::service {

// The settings from the command line, and what tests and odd setups change.
struct SmtpConfig : SmtpSettings {
  std::string ca_file;  // PEM certificates to trust; the system's when empty
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds timeout{30};
};

// Whether `address` is a plain mailbox address (local@domain.tld, ASCII, no
// spaces, quotes, brackets or line breaks). The error names the address with
// control characters escaped.
quorlan::Status check_mail_address(std::string_view address);

// Whether `link` can go into a mail line as it is: an https:// URL of
// printable ASCII without spaces, at most 900 characters.
bool valid_mail_link(std::string_view link);

// The whole sign-in mail, headers and body, with CRLF line ends.
std::string sign_in_message(const std::string& from, const std::string& to, const std::string& link,
                            std::chrono::system_clock::time_point now,
                            const std::string& message_id);

class SmtpMailer : public Mailer {
 public:
  // Checks the URL and the sender and reads the credentials file once.
  static quorlan::Result<std::unique_ptr<SmtpMailer>> create(SmtpConfig config);
  // The same with the system's certificates and the default timeouts.
  static quorlan::Result<std::unique_ptr<SmtpMailer>> create(const SmtpSettings& settings);

  // Sends `link` to `to_email`; refuses an address that check_mail_address
  // refuses, or a link valid_mail_link refuses, without contacting the server.
  // Errors of the transfer have the network kind and name the server, never
  // the credentials.
  quorlan::Status send_sign_in_link(const std::string& to_email, const std::string& link) override;

  // The server as messages name it: scheme://host:port.
  const std::string& server() const { return server_; }

 private:
  SmtpMailer() = default;

  SmtpConfig config_;
  std::string server_;
  std::string user_, password_;
  bool require_tls_ = false;
};

}  // namespace quorlan::service
