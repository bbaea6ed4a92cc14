#pragma once
// Signing in on the website. A person asks for a link with their email address;
// the mailed link (256 random bits, valid 15 minutes, used once) opens a
// browser session whose token (256 random bits) lives in a `__Host-` cookie
// (Secure, HttpOnly, SameSite=Lax, Path=/) until it ends or the person signs
// out. The store keeps only keyed digests of links and session tokens, so
// neither can be read back from it; removing a person ends both.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth.h"
#include "dates.h"
#include "common/result.h"

namespace quorlan::service {

class Store;

inline constexpr const char* kSessionCookie = "__Host-quorlan_session";

struct WebSettings {
  std::chrono::seconds link_ttl{15 * 60};
  std::chrono::seconds session_ttl{12 * 3600};
};

struct IssuedLink {
  std::string token;
  TimePoint expires_at;
};

struct WebSession {
  std::string token;
  AccountId account = 0;
  std::string next;  // where the browser goes once signed in
  TimePoint expires_at;
};

// A fresh link token for `account`, written straight into the store (the admin
// command uses this while the service runs). `next` must be a local path.
Result<IssuedLink> issue_sign_in_link(Store& store, AccountId account, const std::string& next,
                                      TimePoint now, std::chrono::seconds ttl);

// The address of a link: ORIGIN/sign-in/link?token=…&next=….
std::string sign_in_link_url(const std::string& origin, const std::string& token,
                             const std::string& next);

// Whether `next` is a path on this site ("/…", never "//…" or "/\…").
bool is_local_path(std::string_view next);

class WebAuth {
 public:
  WebAuth(Store& store, Clock clock, WebSettings settings = {});

  Result<IssuedLink> issue_link(AccountId account, const std::string& next);
  // Exchanges a link for a browser session; nothing for a link that is
  // unknown, used, expired, or whose person is gone.
  Result<std::optional<WebSession>> redeem(std::string_view link_token);
  // The account of a live browser session.
  std::optional<AccountId> account_of(std::string_view session_token);
  // Ends a browser session (an unknown token is no error).
  Status sign_out(std::string_view session_token);

  const WebSettings& settings() const { return settings_; }

 private:
  Store& store_;
  Clock clock_;
  WebSettings settings_;
};

// The Set-Cookie value that holds a session, and the one that removes it.
std::string session_cookie(const WebSession& session, TimePoint now);
std::string cleared_session_cookie();

}  // namespace quorlan::service
