#pragma once
// Approval codes, sessions and bearer tokens. Tokens are 256 random bits; only
// their SHA-256 digests are kept, and digests are compared in constant time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dates.h"
#include "result.h"

namespace quorlan::service {

using AccountId = std::int64_t;

struct AuthSettings {
  std::chrono::seconds access_ttl{15 * 60};
  std::chrono::seconds session_ttl{30 * 24 * 3600};
  std::chrono::seconds code_ttl{10 * 60};
  // Failed approval attempts allowed per minute (all clients together); 0 = no limit.
  int max_failed_codes_per_minute = 10;
  // A code that is always valid and signs in `fixed_code_account` (for tests).
  std::optional<std::string> fixed_code;
  AccountId fixed_code_account = 0;
};

struct IssuedTokens {
  AccountId account = 0;
  std::string access_token;
  std::string refresh_token;
  TimePoint access_expires_at;
  TimePoint session_expires_at;
};

struct AuthError {
  int status = 400;  // 400 bad code, 401 bad refresh token, 429 throttled
  std::string message;
};

struct IssuedCode {
  std::string code;  // six digits
  TimePoint expires_at;
};

class AuthStore {
 public:
  AuthStore(AuthSettings settings, Clock clock);

  // A fresh single-use code for the account.
  IssuedCode issue_code(AccountId account);
  // Exchanges a code for a new session.
  Result<IssuedTokens, AuthError> verify_code(std::string_view code);
  // A new access token and a rotated refresh token; the old refresh token dies.
  Result<IssuedTokens, AuthError> refresh(std::string_view refresh_token);
  // The account of a valid access token.
  std::optional<AccountId> authenticate(std::string_view access_token);

 private:
  struct Session {
    AccountId account = 0;
    TimePoint expires_at;
    std::string refresh_digest;
  };
  struct AccessToken {
    std::uint64_t session = 0;
    TimePoint expires_at;
  };
  struct Code {
    AccountId account = 0;
    TimePoint expires_at;
  };

  IssuedTokens open_session_locked(AccountId account, TimePoint now);
  std::string new_access_locked(std::uint64_t session_id, const Session& s, TimePoint now,
                                TimePoint& expires_at);
  void prune_locked(TimePoint now);
  bool throttled_locked(TimePoint now);

  AuthSettings settings_;
  Clock clock_;
  std::mutex mutex_;
  std::uint64_t next_session_ = 1;
  std::unordered_map<std::string, Code> codes_;             // digest -> code
  std::unordered_map<std::uint64_t, Session> sessions_;     // id -> session
  std::unordered_map<std::string, std::uint64_t> refresh_;  // digest -> session id
  std::unordered_map<std::string, AccessToken> access_;     // digest -> token
  std::deque<TimePoint> failures_;
};

// Random bytes as URL-safe base64 without padding.
std::string random_token(size_t bytes = 32);

}  // namespace quorlan::service
