/*
 * Turns a one-time link into a browser session. Issuing stores a digest of a random token and
 * hands the token itself back; redeeming trades the link's row for a session row, whose token goes
 * into the cookie; later requests find the account through that token's digest. What lasts between
 * calls sits in two tables of the store, and the digest labels "link" and "web" must be the same
 * where a row is written and where it is looked up.
 */
#include "web_auth.h"

#include "html.h"
#include "store.h"

namespace quorlan::service {

// Browsers read "//host" and "/\host" as another site, so the second character is checked as well
// as the first. A lone "/" passes; an empty path or one of 513 characters does not.
bool is_local_path(std::string_view next) {
  if (next.empty() || next.front() != '/' || next.size() > 512) return false;
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return false;
  // The range 0x21 to 0x7e is printable ASCII without the space, so line breaks, control bytes and
  // raw UTF-8 fail; such characters have to arrive percent-encoded.
  for (char c : next)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

Result<IssuedLink> issue_sign_in_link(Store& store, AccountId account, const std::string& next,
                                      TimePoint now, std::chrono::seconds ttl) {
  if (!is_local_path(next))
    return make_error(ErrorCode::invalid_argument, "\"" + next + "\" is not a path on this site");
  IssuedLink link{random_token(), now + ttl};
  Status s = store.write([&](sql::Database& db) -> Status {
    auto insert = db.prepare("INSERT INTO sign_in_links VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::move(insert).error();
    insert->bind(store.key().digest("link", link.token), account, next,
                 to_store_time(link.expires_at));
    return insert->run();
  });
  // The caller gets the token only once its digest is stored.
  if (!s) return std::move(s).error();
  return link;
}

std::string sign_in_link_url(const std::string& origin, const std::string& token,
                             const std::string& next) {
  // Encoding keeps an "&" or "=" inside `next` from starting another query parameter.
  return origin + "/sign-in/link?token=" + url_encode(token) + "&next=" + url_encode(next);
}

WebAuth::WebAuth(Store& store, Clock clock, WebSettings settings)
    : store_(store), clock_(std::move(clock)), settings_(settings) {}

Result<IssuedLink> WebAuth::issue_link(AccountId account, const std::string& next) {
  return issue_sign_in_link(store_, account, next, clock_(), settings_.link_ttl);
}

Result<std::optional<WebSession>> WebAuth::redeem(std::string_view link_token) {
  TimePoint now = clock_();
  std::optional<WebSession> out;
  Status s = store_.write([&](sql::Database& db) -> Status {
    // Finding and deleting in one statement lets a link yield its row just once, even when two
    // requests present it together.
    auto take = db.prepare(
        "DELETE FROM sign_in_links WHERE digest = ?1 RETURNING account, next, expires_at");
    if (!take) return std::move(take).error();
    take->bind(store_.key().digest("link", link_token));
    auto row = take->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    // The columns are read before run() moves the statement past this row. `next` is the value
    // checked when the link was issued.
    WebSession session{random_token(), take->integer(0), take->text(1),
                       now + settings_.session_ttl};
    bool live = now < from_store_time(take->integer(2));
    if (auto r = take->run(); !r) return r;
    // The delete has already run, so an expired link is used up too. Success with `out` still
    // empty means no session, as opposed to a store failure.
    if (!live) return {};
    auto exists = db.prepare("SELECT 1 FROM people WHERE account_id = ?1");
    if (!exists) return std::move(exists).error();
    exists->bind(session.account);
    auto person = exists->step();
    if (!person) return std::move(person).error();
    if (!*person) return {};
    auto insert = db.prepare("INSERT INTO web_sessions VALUES (?1, ?2, ?3)");
    if (!insert) return std::move(insert).error();
    insert->bind(store_.key().digest("web", session.token), session.account,
                 to_store_time(session.expires_at));
    if (auto r = insert->run(); !r) return r;
    out = std::move(session);
    return {};
  });
  if (!s) return std::move(s).error();
  return out;
}

std::optional<AccountId> WebAuth::account_of(std::string_view session_token) {
  if (session_token.empty()) return std::nullopt;
  TimePoint now = clock_();
  const std::string digest = store_.key().digest("web", session_token);
  return store_.locked([&](sql::Database& db) -> std::optional<AccountId> {
    auto find = db.prepare("SELECT account, expires_at FROM web_sessions WHERE digest = ?1");
    if (!find) return std::nullopt;
    find->bind(digest);
    auto row = find->step();
    // At `expires_at` itself the session is already over, matching the test in redeem. A failed
    // query also counts as signed out.
    if (!row || !*row || now >= from_store_time(find->integer(1))) return std::nullopt;
    return find->integer(0);
  });
}

Status WebAuth::sign_out(std::string_view session_token) {
  const std::string digest = store_.key().digest("web", session_token);
  return store_.write([&](sql::Database& db) -> Status {
    auto drop = db.prepare("DELETE FROM web_sessions WHERE digest = ?1");
    if (!drop) return std::move(drop).error();
    drop->bind(digest);
    return drop->run();
  });
}

// Max-Age is the whole seconds left: 43200 when `now` is 12 hours before the expiry. A session
// already past its end gives 0 instead of a negative number.
std::string session_cookie(const WebSession& session, TimePoint now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session.expires_at - now);
  return std::string(kSessionCookie) + "=" + session.token +
         "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
         std::to_string(std::max<long long>(0, seconds.count()));
}

// Browsers accept a `__Host-` cookie only with Secure and Path=/, so the removal has to carry them
// as well.
std::string cleared_session_cookie() {
  return std::string(kSessionCookie) + "=; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=0";
}

}  // namespace quorlan::service
