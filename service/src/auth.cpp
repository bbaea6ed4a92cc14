#include "auth.h"

#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quorlan::service {
namespace {

void random_bytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1)
    throw std::runtime_error("the system random generator failed");
}

std::string digest(std::string_view secret) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(secret.data(), secret.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Looks a secret up by its digest and confirms the match in constant time.
template <class Map>
typename Map::iterator find_secret(Map& map, std::string_view secret) {
  std::string d = digest(secret);
  auto it = map.find(d);
  if (it == map.end() || CRYPTO_memcmp(it->first.data(), d.data(), d.size()) != 0) return map.end();
  return it;
}

std::string six_digits() {
  // Rejection sampling keeps the digits uniform.
  for (;;) {
    std::uint32_t v = 0;
    random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    if (v >= 4294000000u) continue;
    std::string s = std::to_string(v % 1000000u);
    return std::string(6 - s.size(), '0') + s;
  }
}

bool is_six_digits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

const char* kBadCode = "Invalid or expired approval code";
const char* kBadRefresh = "Invalid or expired refresh token";
const char* kThrottled = "Too many failed attempts. Please wait a minute and try again.";

}  // namespace

std::string random_token(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  random_bytes(raw.data(), raw.size());
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : raw) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

AuthStore::AuthStore(AuthSettings settings, Clock clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {}

IssuedCode AuthStore::issue_code(AccountId account) {
  std::lock_guard lock(mutex_);
  TimePoint now = clock_();
  prune_locked(now);
  for (;;) {
    std::string code = six_digits();
    if (settings_.fixed_code && code == *settings_.fixed_code) continue;
    auto [it, inserted] = codes_.try_emplace(digest(code), Code{account, now + settings_.code_ttl});
    if (inserted) return {code, it->second.expires_at};
  }
}

bool AuthStore::throttled_locked(TimePoint now) {
  while (!failures_.empty() && now - failures_.front() >= std::chrono::minutes(1))
    failures_.pop_front();
  return settings_.max_failed_codes_per_minute > 0 &&
         static_cast<int>(failures_.size()) >= settings_.max_failed_codes_per_minute;
}

Result<IssuedTokens, AuthError> AuthStore::verify_code(std::string_view code) {
  std::lock_guard lock(mutex_);
  TimePoint now = clock_();
  prune_locked(now);
  if (throttled_locked(now)) return Failure<AuthError>{{429, kThrottled}};
  if (is_six_digits(code)) {
    if (settings_.fixed_code && settings_.fixed_code->size() == code.size() &&
        CRYPTO_memcmp(settings_.fixed_code->data(), code.data(), code.size()) == 0)
      return open_session_locked(settings_.fixed_code_account, now);
    auto it = find_secret(codes_, code);
    if (it != codes_.end()) {
      Code found = it->second;
      codes_.erase(it);  // single use, whatever happens next
      if (now < found.expires_at) return open_session_locked(found.account, now);
    }
  }
  failures_.push_back(now);
  return Failure<AuthError>{{400, kBadCode}};
}

Result<IssuedTokens, AuthError> AuthStore::refresh(std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  TimePoint now = clock_();
  prune_locked(now);
  auto it = find_secret(refresh_, refresh_token);
  if (it == refresh_.end()) return Failure<AuthError>{{401, kBadRefresh}};
  std::uint64_t id = it->second;
  refresh_.erase(it);
  auto session = sessions_.find(id);
  if (session == sessions_.end() || now >= session->second.expires_at)
    return Failure<AuthError>{{401, kBadRefresh}};
  IssuedTokens out;
  out.account = session->second.account;
  out.session_expires_at = session->second.expires_at;
  out.access_token = new_access_locked(id, session->second, now, out.access_expires_at);
  out.refresh_token = random_token();
  session->second.refresh_digest = digest(out.refresh_token);
  refresh_[session->second.refresh_digest] = id;
  return out;
}

std::optional<AccountId> AuthStore::authenticate(std::string_view access_token) {
  std::lock_guard lock(mutex_);
  TimePoint now = clock_();
  auto it = find_secret(access_, access_token);
  if (it == access_.end()) return std::nullopt;
  if (now >= it->second.expires_at) {
    access_.erase(it);
    return std::nullopt;
  }
  auto session = sessions_.find(it->second.session);
  if (session == sessions_.end() || now >= session->second.expires_at) return std::nullopt;
  return session->second.account;
}

IssuedTokens AuthStore::open_session_locked(AccountId account, TimePoint now) {
  std::uint64_t id = next_session_++;
  Session s{account, now + settings_.session_ttl, {}};
  IssuedTokens out;
  out.account = account;
  out.session_expires_at = s.expires_at;
  out.access_token = new_access_locked(id, s, now, out.access_expires_at);
  out.refresh_token = random_token();
  s.refresh_digest = digest(out.refresh_token);
  refresh_[s.refresh_digest] = id;
  sessions_[id] = std::move(s);
  return out;
}

std::string AuthStore::new_access_locked(std::uint64_t session_id, const Session& s, TimePoint now,
                                         TimePoint& expires_at) {
  std::string token = random_token();
  expires_at = std::min(now + settings_.access_ttl, s.expires_at);
  access_[digest(token)] = AccessToken{session_id, expires_at};
  return token;
}

void AuthStore::prune_locked(TimePoint now) {
  std::erase_if(codes_, [&](const auto& kv) { return now >= kv.second.expires_at; });
  std::erase_if(access_, [&](const auto& kv) { return now >= kv.second.expires_at; });
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now >= it->second.expires_at) {
      refresh_.erase(it->second.refresh_digest);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quorlan::service
