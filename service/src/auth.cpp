#include "auth.h"

#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "store.h"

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
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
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

int auth_status(const Error& error) {
  switch (error.code) {
    case ErrorCode::invalid_argument:
      return 400;
    case ErrorCode::not_found:
      return 401;
    case ErrorCode::refused:
      return 429;
    default:
      return 500;
  }
}

namespace {

const char* kTooManyCodes = "Too many approval codes are waiting. Please try again later.";

// Rows of one statement, as a Result of whether a row came.
template <class... Args>
Result<bool> first_row(sql::Statement& stmt, Args&&... args) {
  stmt.bind(std::forward<Args>(args)...);
  return stmt.step();
}

}  // namespace

Result<IssuedCode> issue_code_in(Store& store, AccountId account, TimePoint now,
                                 std::chrono::seconds ttl, int max_live_codes,
                                 const std::optional<std::string>& avoid) {
  IssuedCode out;
  Status s = store.write([&](sql::Database& db) -> Status {
    auto live = db.prepare("SELECT count(*) FROM approval_codes WHERE expires_at > ?1");
    if (!live) return std::move(live).error();
    auto row = first_row(*live, to_store_time(now));
    if (!row) return std::move(row).error();
    if (live->integer(0) >= max_live_codes) return make_error(ErrorCode::refused, kTooManyCodes);
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO approval_codes (digest, account, expires_at) VALUES (?1, ?2, ?3)");
    if (!insert) return std::move(insert).error();
    // With at most max_live_codes of a million taken, a few draws find a free one.
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string code = six_digits();
      if (avoid && code == *avoid) continue;
      insert->bind(digest(code), account, to_store_time(now + ttl));
      if (auto r = insert->run(); !r) return r;
      if (db.changes() == 1) {
        out = {code, now + ttl};
        return {};
      }
    }
    return make_error(ErrorCode::refused, kTooManyCodes);
  });
  if (!s) return std::move(s).error();
  return out;
}

AuthStore::AuthStore(AuthSettings settings, Clock clock, Store& store)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      store_(store),
      failures_(settings_.max_failed_codes_per_minute,
                static_cast<long long>(settings_.max_failed_codes_per_minute) *
                    settings_.global_failure_factor) {}

Result<IssuedCode> AuthStore::issue_code(AccountId account) {
  TimePoint now = clock_();
  (void)prune(now);
  return issue_code_in(store_, account, now, settings_.code_ttl, settings_.max_live_codes,
                       settings_.fixed_code);
}

Result<IssuedTokens> AuthStore::verify_code(std::string_view code, const std::string& client) {
  TimePoint now = clock_();
  if (failures_.blocked(client, now)) return make_error(ErrorCode::refused, kThrottled);
  if (is_six_digits(code)) {
    if (settings_.fixed_code && settings_.fixed_code->size() == code.size() &&
        CRYPTO_memcmp(settings_.fixed_code->data(), code.data(), code.size()) == 0)
      return open_session(settings_.fixed_code_account, now);
    std::optional<AccountId> account;
    Status s = store_.write([&](sql::Database& db) -> Status {
      auto take =
          db.prepare("DELETE FROM approval_codes WHERE digest = ?1 RETURNING account, expires_at");
      if (!take) return std::move(take).error();
      auto row = first_row(*take, digest(code));
      if (!row) return std::move(row).error();
      // Single use, whatever happens next.
      if (*row && now < from_store_time(take->integer(1))) account = take->integer(0);
      return take->run();
    });
    if (!s) return std::move(s).error();
    if (account) return open_session(*account, now);
  }
  failures_.note(client, now);
  return make_error(ErrorCode::invalid_argument, kBadCode);
}

Result<IssuedTokens> AuthStore::refresh(std::string_view refresh_token) {
  TimePoint now = clock_();
  IssuedTokens out;
  bool found = false;
  Status s = store_.write([&](sql::Database& db) -> Status {
    auto find =
        db.prepare("SELECT id, account, expires_at FROM sessions WHERE refresh_digest = ?1");
    if (!find) return std::move(find).error();
    auto row = first_row(*find, digest(refresh_token));
    if (!row) return std::move(row).error();
    if (!*row) return {};
    std::int64_t id = find->integer(0);
    out.account = find->integer(1);
    out.session_expires_at = from_store_time(find->integer(2));
    // The old refresh token dies whatever happens next.
    std::string next = random_token();
    auto rotate = db.prepare("UPDATE sessions SET refresh_digest = ?1 WHERE id = ?2");
    if (!rotate) return std::move(rotate).error();
    rotate->bind(digest(next), id);
    if (auto r = rotate->run(); !r) return r;
    if (now >= out.session_expires_at) return {};
    out.access_token = random_token();
    out.access_expires_at = std::min(now + settings_.access_ttl, out.session_expires_at);
    auto access = db.prepare("INSERT INTO access_tokens VALUES (?1, ?2, ?3)");
    if (!access) return std::move(access).error();
    access->bind(digest(out.access_token), id, to_store_time(out.access_expires_at));
    if (auto r = access->run(); !r) return r;
    out.refresh_token = next;
    found = true;
    return {};
  });
  if (!s) return std::move(s).error();
  if (!found) return make_error(ErrorCode::not_found, kBadRefresh);
  return out;
}

std::optional<AccountId> AuthStore::authenticate(std::string_view access_token) {
  TimePoint now = clock_();
  return store_.locked([&](sql::Database& db) -> std::optional<AccountId> {
    auto find = db.prepare(
        "SELECT s.account, a.expires_at, s.expires_at FROM access_tokens a "
        "JOIN sessions s ON s.id = a.session WHERE a.digest = ?1");
    if (!find) return std::nullopt;
    auto row = first_row(*find, digest(access_token));
    if (!row || !*row) return std::nullopt;
    if (now >= from_store_time(find->integer(1)) || now >= from_store_time(find->integer(2)))
      return std::nullopt;
    return find->integer(0);
  });
}

Result<IssuedTokens> AuthStore::open_session(AccountId account, TimePoint now) {
  IssuedTokens out;
  out.account = account;
  out.session_expires_at = now + settings_.session_ttl;
  out.access_expires_at = std::min(now + settings_.access_ttl, out.session_expires_at);
  out.access_token = random_token();
  out.refresh_token = random_token();
  (void)prune(now);
  Status s = store_.write([&](sql::Database& db) -> Status {
    auto session = db.prepare(
        "INSERT INTO sessions (account, expires_at, refresh_digest) VALUES (?1, ?2, ?3)");
    if (!session) return std::move(session).error();
    session->bind(account, to_store_time(out.session_expires_at), digest(out.refresh_token));
    if (auto r = session->run(); !r) return r;
    auto access = db.prepare("INSERT INTO access_tokens VALUES (?1, ?2, ?3)");
    if (!access) return std::move(access).error();
    access->bind(digest(out.access_token), db.last_insert_id(),
                 to_store_time(out.access_expires_at));
    return access->run();
  });
  if (!s) return std::move(s).error();
  return out;
}

Status AuthStore::prune(TimePoint now) {
  {
    std::lock_guard lock(mutex_);
    if (now - last_prune_ < std::chrono::seconds(10) && now >= last_prune_) return {};
    last_prune_ = now;
  }
  return store_.write([&](sql::Database& db) -> Status {
    for (const char* query : {"DELETE FROM approval_codes WHERE expires_at <= ?1",
                              "DELETE FROM access_tokens WHERE expires_at <= ?1",
                              "DELETE FROM sessions WHERE expires_at <= ?1"}) {
      auto stmt = db.prepare(query);
      if (!stmt) return std::move(stmt).error();
      stmt->bind(to_store_time(now));
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

}  // namespace quorlan::service
