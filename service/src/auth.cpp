/*
 * Signs accounts in and keeps them signed in. A short-lived code is issued for an account, traded
 * once for an access and a refresh token, and the refresh token is later traded for the next pair;
 * an access token leads back to its account through its session row. The store holds digests of
 * codes and tokens, not their text. Wrong codes count in two places: per client in memory, which
 * slows guessing, and in a stored counter, which wears out codes already issued.
 */
#include "auth.h"

#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "store.h"

namespace quorlan::service {
namespace {

// Throws instead of returning a status, so that no caller can go on with bytes that were never
// filled.
void random_bytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1)
    throw std::runtime_error("the system random generator failed");
}

std::string six_digits() {
  // Rejection sampling keeps the digits uniform.
  for (;;) {
    std::uint32_t v = 0;
    random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    // 4294000000 is the largest multiple of a million that fits in 32 bits. Without the redraw,
    // the remainders 0 to 967295 would come up slightly more often than the rest.
    if (v >= 4294000000u) continue;
    std::string s = std::to_string(v % 1000000u);
    // Leading zeros are restored: 42 becomes "000042".
    return std::string(6 - s.size(), '0') + s;
  }
}

bool is_six_digits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Malformed, unknown, expired and worn-out codes all get this one text, so the answer does not
// tell which it was.
const char* kBadCode = "Invalid or expired approval code";
const char* kBadRefresh = "Invalid or expired refresh token";
const char* kThrottled = "Too many failed attempts. Please wait a minute and try again.";
const char* kTooManyCodes = "Too many approval codes are waiting. Please try again later.";

// Runs `stmt` with these parameters; whether a row came.
template <class... Args>
Result<bool> first_row(sql::Statement& stmt, Args&&... args) {
  // The statement is left on its row, so the caller can read the columns afterwards.
  stmt.bind(std::forward<Args>(args)...);
  return stmt.step();
}

Result<std::int64_t> failed_codes(sql::Database& db) {
  return db.scalar("SELECT value FROM meta WHERE name = 'failed_codes'");
}

Status count_failed_code(sql::Database& db) {
  return db.exec("UPDATE meta SET value = value + 1 WHERE name = 'failed_codes'");
}

Status insert_access(sql::Database& db, const Store& store, const std::string& token,
                     std::int64_t session, TimePoint expires) {
  // A retried refresh derives the same access token again; OR REPLACE lets its digest be stored a
  // second time with a new expiry.
  auto access = db.prepare("INSERT OR REPLACE INTO access_tokens VALUES (?1, ?2, ?3)");
  if (!access) return std::move(access).error();
  access->bind(store.key().digest("access", token), session, to_store_time(expires));
  return access->run();
}

}  // namespace

std::string url_safe_base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Older bits fall off the top of the unsigned accumulator; only the lowest `bits` of them are
    // still waiting, and the mask picks six at a time.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Left-over bits are filled with zeros on the right and no '=' is added. The single byte 0xFF
  // gives "_" for its first six bits and "w" for the last two.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string random_token(size_t bytes) {
  // The argument counts random bytes, not characters: 32 bytes make a token of 43 characters.
  std::string raw(bytes, '\0');
  random_bytes(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  return url_safe_base64(raw);
}

int auth_status(const Error& error) {
  // Matches the errors made here: a bad code is 400, a dead refresh token 401, and throttling or
  // too many waiting codes 429. Store failures fall to 500.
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

Result<IssuedCode> issue_code_in(Store& store, AccountId account, TimePoint now,
                                 std::chrono::seconds ttl, int max_live_codes,
                                 const std::optional<std::string>& avoid) {
  IssuedCode out;
  Status s = store.write([&](sql::Database& db) -> Status {
    // Deleting first means that an account has at most one code, and that expired codes do not
    // count towards the limit below.
    auto drop = db.prepare("DELETE FROM approval_codes WHERE account = ?1 OR expires_at <= ?2");
    if (!drop) return std::move(drop).error();
    drop->bind(account, to_store_time(now));
    if (auto r = drop->run(); !r) return r;
    auto live = db.scalar("SELECT count(*) FROM approval_codes");
    if (!live) return std::move(live).error();
    if (*live >= max_live_codes) return make_error(ErrorCode::refused, kTooManyCodes);
    // The counter's present value is saved with the code, so verify_code can tell how many
    // failures came after the code was issued.
    auto failures = failed_codes(db);
    if (!failures) return std::move(failures).error();
    // OR IGNORE turns a clash with a waiting code into zero changed rows, and the loop then draws
    // again instead of failing.
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO approval_codes (digest, account, expires_at, failures_at_issue) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::move(insert).error();
    // With at most max_live_codes of a million taken, a few draws find a free one.
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string code = six_digits();
      // The fixed code is not handed out, because verify_code would take it for the fixed account
      // rather than for this one.
      if (avoid && code == *avoid) continue;
      insert->reset();
      insert->bind(store.key().digest("code", code), account, to_store_time(now + ttl), *failures);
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

// The factor is applied after widening to long long, so a large per-client limit does not overflow
// int.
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

namespace {

// A new session of `account` (which must still exist) with fresh tokens.
Status open_session_in(sql::Database& db, const Store& store, const AuthSettings& settings,
                       AccountId account, TimePoint now, std::optional<IssuedTokens>& out) {
  // When no person has the account, this returns success and leaves `out` empty, which verify_code
  // reports as a bad code.
  auto exists = db.prepare("SELECT 1 FROM people WHERE account_id = ?1");
  if (!exists) return std::move(exists).error();
  auto row = first_row(*exists, account);
  if (!row) return std::move(row).error();
  if (!*row) return {};
  IssuedTokens t;
  t.account = account;
  t.session_expires_at = now + settings.session_ttl;
  // An access token must not outlast its session: with an hour of access but 20 minutes of
  // session, it gets 20 minutes.
  t.access_expires_at = std::min(now + settings.access_ttl, t.session_expires_at);
  t.access_token = random_token();
  t.refresh_token = random_token();
  auto session =
      db.prepare("INSERT INTO sessions (account, expires_at, refresh_digest) VALUES (?1, ?2, ?3)");
  if (!session) return std::move(session).error();
  session->bind(account, to_store_time(t.session_expires_at),
                store.key().digest("refresh", t.refresh_token));
  if (auto r = session->run(); !r) return r;
  // last_insert_id must be read before any other insert, as it ties the access token to the
  // session just made.
  if (auto r = insert_access(db, store, t.access_token, db.last_insert_id(), t.access_expires_at);
      !r)
    return r;
  out = std::move(t);
  return {};
}

}  // namespace

Result<IssuedTokens> AuthStore::verify_code(std::string_view code, const std::string& client) {
  TimePoint now = clock_();
  // Checked before the code is looked at, so a blocked client is refused even with the right code,
  // and that code is not used up.
  if (failures_.blocked(client, now)) return make_error(ErrorCode::refused, kThrottled);
  (void)prune(now);
  // This stays empty on every refusal below. A malformed code skips the store but still counts
  // against the client.
  std::optional<IssuedTokens> out;
  if (is_six_digits(code)) {
    // CRYPTO_memcmp needs equal lengths, hence the size test first; its running time does not show
    // how many digits matched.
    bool fixed = settings_.fixed_code && settings_.fixed_code->size() == code.size() &&
                 CRYPTO_memcmp(settings_.fixed_code->data(), code.data(), code.size()) == 0;
    Status s = store_.write([&](sql::Database& db) -> Status {
      // The fixed code has no row to delete, so it can be used again and again, for its configured
      // account.
      if (fixed)
        return open_session_in(db, store_, settings_, settings_.fixed_code_account, now, out);
      // Single use: the code goes whatever happens next.
      auto take = db.prepare(
          "DELETE FROM approval_codes WHERE digest = ?1 "
          "RETURNING account, expires_at, failures_at_issue");
      if (!take) return std::move(take).error();
      auto row = first_row(*take, store_.key().digest("code", code));
      if (!row) return std::move(row).error();
      std::optional<AccountId> account;
      if (*row) {
        auto failures = failed_codes(db);
        if (!failures) return std::move(failures).error();
        // A code dies by time or by failures anywhere since its issue. With a budget of 100, a
        // code issued at count 40 works up to count 139 and is dead at 140.
        bool live = now < from_store_time(take->integer(1)) &&
                    *failures - take->integer(2) < settings_.code_failure_budget;
        if (live) account = take->integer(0);
      }
      if (auto r = take->run(); !r) return r;
      // The refusal is returned as a success of the write, with `out` empty, so that the deleted
      // code and the raised counter are not reported as a store error.
      if (!account) return count_failed_code(db);
      return open_session_in(db, store_, settings_, *account, now, out);
    });
    if (!s) return std::move(s).error();
  }
  if (out) return std::move(*out);
  // A store error has returned before this point, so it does not count against the client.
  failures_.note(client, now);
  return make_error(ErrorCode::invalid_argument, kBadCode);
}

Result<IssuedTokens> AuthStore::refresh(std::string_view refresh_token) {
  TimePoint now = clock_();
  const ServerKey& key = store_.key();
  const std::string given = key.digest("refresh", refresh_token);
  // The pair that follows a refresh token is derived from it, so a retry of the
  // same refresh gets the same pair without the store keeping any token.
  IssuedTokens next;
  next.refresh_token = key.derive("next-refresh", refresh_token);
  next.access_token = key.derive("next-access", refresh_token);
  bool found = false;
  Status s = store_.write([&](sql::Database& db) -> Status {
    // Column 3 is 1 when the given token is the session's current one and 0 when it is the one
    // just before.
    auto find = db.prepare(
        "SELECT id, account, expires_at, refresh_digest = ?1, rotated_at FROM sessions "
        "WHERE refresh_digest = ?1 OR previous_refresh_digest = ?1");
    if (!find) return std::move(find).error();
    auto row = first_row(*find, given);
    if (!row) return std::move(row).error();
    if (!*row) {
      // A token spent before the last one: someone holds a copy. End that sign-in.
      auto spent = db.prepare(
          "DELETE FROM sessions WHERE id = (SELECT session FROM spent_refresh_tokens "
          "WHERE digest = ?1)");
      if (!spent) return std::move(spent).error();
      spent->bind(given);
      return spent->run();
    }
    std::int64_t id = find->integer(0);
    next.account = find->integer(1);
    next.session_expires_at = from_store_time(find->integer(2));
    bool current = find->integer(3) != 0;
    if (now >= next.session_expires_at) return {};
    // The previous token works only within the grace time after its rotation. With a grace of 30
    // seconds, a retry after 30 still gets its pair; after 31 the session is deleted, which ends
    // its newer tokens too.
    if (!current &&
        (find->is_null(4) || now - from_store_time(find->integer(4)) > settings_.refresh_grace)) {
      auto end = db.prepare("DELETE FROM sessions WHERE id = ?1");
      if (!end) return std::move(end).error();
      end->bind(id);
      return end->run();
    }
    // Only the current token rotates the session. A retry within the grace time leaves rotated_at
    // alone, so repeating it does not stretch the grace.
    if (current) {
      auto spend = db.prepare("INSERT OR IGNORE INTO spent_refresh_tokens VALUES (?1, ?2)");
      if (!spend) return std::move(spend).error();
      spend->bind(given, id);
      if (auto r = spend->run(); !r) return r;
      auto rotate = db.prepare(
          "UPDATE sessions SET refresh_digest = ?1, previous_refresh_digest = ?2, rotated_at = ?3 "
          "WHERE id = ?4");
      if (!rotate) return std::move(rotate).error();
      rotate->bind(key.digest("refresh", next.refresh_token), given, to_store_time(now), id);
      if (auto r = rotate->run(); !r) return r;
    }
    next.access_expires_at = std::min(now + settings_.access_ttl, next.session_expires_at);
    if (auto r = insert_access(db, store_, next.access_token, id, next.access_expires_at); !r)
      return r;
    // Set only once the new pair is stored; the earlier returns, also those that delete a session,
    // end as kBadRefresh.
    found = true;
    return {};
  });
  if (!s) return std::move(s).error();
  if (!found) return make_error(ErrorCode::not_found, kBadRefresh);
  return next;
}

std::optional<AccountId> AuthStore::authenticate(std::string_view access_token) {
  TimePoint now = clock_();
  const std::string given = store_.key().digest("access", access_token);
  return store_.locked([&](sql::Database& db) -> std::optional<AccountId> {
    // The join needs the session row, so deleting a session stops its access tokens at once, even
    // if their own rows remain.
    auto find = db.prepare(
        "SELECT s.account, a.expires_at, s.expires_at FROM access_tokens a "
        "JOIN sessions s ON s.id = a.session WHERE a.digest = ?1");
    if (!find) return std::nullopt;
    auto row = first_row(*find, given);
    if (!row || !*row) return std::nullopt;
    // Both expiries are tested here, so a token past its time is refused whether or not prune has
    // removed it.
    if (now >= from_store_time(find->integer(1)) || now >= from_store_time(find->integer(2)))
      return std::nullopt;
    return find->integer(0);
  });
}

Status AuthStore::prune(TimePoint now) {
  {
    std::lock_guard lock(mutex_);
    // Prunes at most once in ten seconds. The second test lets a clock that was set back prune at
    // once, instead of waiting until it catches up.
    if (now - last_prune_ < std::chrono::seconds(10) && now >= last_prune_) return {};
    // Set before the deletes, so a failed prune also waits ten seconds. The mutex covers only this
    // check and is released before the store is written.
    last_prune_ = now;
  }
  return store_.write([&](sql::Database& db) -> Status {
    for (const char* query : {"DELETE FROM approval_codes WHERE expires_at <= ?1",
                              "DELETE FROM access_tokens WHERE expires_at <= ?1",
                              "DELETE FROM sessions WHERE expires_at <= ?1",
                              "DELETE FROM sign_in_links WHERE expires_at <= ?1",
                              "DELETE FROM web_sessions WHERE expires_at <= ?1"}) {
      auto stmt = db.prepare(query);
      if (!stmt) return std::move(stmt).error();
      stmt->bind(to_store_time(now));
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

}  // namespace quorlan::service
