#pragma once
// Sends a person's one-time approval code by mail. The service holds one
// Mailer when mail is configured; tests put in a fake one.

#include <string>

#include "common/result.h"

namespace quorlan::service {

struct Mailer {
  virtual ~Mailer() = default;
  virtual quorlan::Status send_code(const std::string& to_email, const std::string& code) = 0;
};

}  // namespace quorlan::service
