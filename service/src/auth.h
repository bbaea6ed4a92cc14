#pragma once
// Approval codes, sessions and bearer tokens. Tokens are 256 random bits; the
// store keeps only their digests, keyed with the server key (store_files.h).
//
// A person has at most one live code: a new one replaces the old. Codes are
// looked up by their digest, so a guess is tried against every live code; each
// code therefore also dies once `code_failure_budget` verifications have
// failed anywhere since it was issued, which caps the odds that guesses hit it.
// Refresh tokens rotate: the token just replaced, used again within
// `refresh_grace`, gets the same new pair (an answer lost on the way); used
// later, or any older token used at all, ends the whole session.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dates.h"
#include "rate_limit.h"
#include "common/result.h"

namespace quorlan::service {

using AccountId = std::int64_t;

struct AuthSettings {
  std::chrono::seconds access_ttl{15 * 60};
  std::chrono::seconds session_ttl{30 * 24 * 3600};
  std::chrono::seconds code_ttl{10 * 60};
  // Failed approval attempts allowed per minute from one client address; 0 = no
  // limit. All clients together may fail global_failure_factor times as often.
  int max_failed_codes_per_minute = 10;
  int global_failure_factor = 100;
  // Codes waiting to be used; issuing more is refused.
  int max_live_codes = 10000;
  // Failed verifications anywhere after which a code dies.
  std::int64_t code_failure_budget = 1000;
  std::chrono::seconds refresh_grace{60};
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

// Failures of sign-in carry their kind: invalid_argument for a bad code (400),
// not_found for an unknown or expired refresh token (401), refused when
// throttled (429). auth_status() gives the HTTP status.
int auth_status(const Error& error);

struct IssuedCode {
  std::string code;  // six digits
  TimePoint expires_at;
};

class Store;

// Codes, sessions and token digests live in the store, so they survive a
// restart and codes issued by `quorlan-service admin` work at once; the
// failure counts of the throttle are kept in memory.
class AuthStore {
 public:
  AuthStore(AuthSettings settings, Clock clock, Store& store);

  // A fresh single-use code for the account, replacing its live one; refused
  // when too many are live.
  Result<IssuedCode> issue_code(AccountId account);
  // Exchanges a code for a new session. `client` is the caller's address, which
  // the failure limit counts by.
  Result<IssuedTokens> verify_code(std::string_view code, const std::string& client = {});
  // A new access token and a rotated refresh token (see above).
  Result<IssuedTokens> refresh(std::string_view refresh_token);
  // The account of a valid access token.
  std::optional<AccountId> authenticate(std::string_view access_token);

 private:
  Status prune(TimePoint now);

  AuthSettings settings_;
  Clock clock_;
  Store& store_;
  RateLimiter failures_;  // failed codes by client address
  std::mutex mutex_;
  TimePoint last_prune_{};
};

// A fresh code for an account, written straight into the store (the admin
// command uses this while the service runs); it replaces the account's live code.
Result<IssuedCode> issue_code_in(Store& store, AccountId account, TimePoint now,
                                 std::chrono::seconds ttl, int max_live_codes,
                                 const std::optional<std::string>& avoid = std::nullopt);

// Random bytes as URL-safe base64 without padding.
std::string random_token(size_t bytes = 32);
// Bytes as URL-safe base64 without padding.
std::string url_safe_base64(std::string_view bytes);

}  // namespace quorlan::service
