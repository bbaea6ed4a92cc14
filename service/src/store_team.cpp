// The team document's mapping onto the store's tables: reading the team
// in the seed's shape, replacing it (keeping accounts by email address, never
// reusing an account id), and the snapshot the service serves.
#include <algorithm>
#include <map>
#include <set>

#include "store.h"
#include "store_sql.h"

namespace quorlan::service {
namespace {

namespace k = team_key;
using store_sql::bump_team_revision;
using store_sql::meta_value;
using store_sql::run;

// People of an imported document keep the accounts of the stored people with
// their email address; other accounts keep the document's id only when no
// account ever had it, and get a fresh one otherwise.
Status keep_accounts_by_email(sql::Database& db, Json& root, std::vector<std::string>& notes) {
  std::map<std::string, std::int64_t> by_email;
  auto stmt = db.prepare(
      "SELECT lower(email), account_id FROM people WHERE account_id IS NOT NULL "
      "AND email IS NOT NULL");
  if (!stmt) return std::move(stmt).error();
  if (auto s = stmt->each_row([&](sql::Statement& r) { by_email[r.text(0)] = r.integer(1); }); !s)
    return s.error();
  // Ids below next_account count as used, even when nobody holds them now, because write_team()
  // only ever raises it.
  auto next = meta_value(db, "next_account");
  if (!next) return std::move(next).error();
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  // Ids already given out in this document. Stored accounts are matched first and the other people
  // settled in a second pass, so the outcome for a matched person does not depend on document
  // order.
  std::set<std::int64_t> taken;
  // Points into the people array of `root`, which must not grow or shrink until the second pass is
  // over.
  std::vector<Json*> unmatched;
  for (auto& p : root[k::people]) {
    // A person without an account id in the document gets none, even if their address matches a
    // stored account.
    if (!p.contains(k::account_id)) continue;
    // write_team() stores an empty address as NULL and the query leaves NULL out, so people
    // without an address end up in `unmatched`.
    auto it = by_email.find(lower(p.value(k::email, "")));
    if (it == by_email.end()) {
      unmatched.push_back(&p);
      continue;
    }
    if (p[k::account_id] != it->second)
      notes.push_back(p.value(k::email, "") + " keeps account " + std::to_string(it->second) +
                      " (the document says " + p[k::account_id].dump() + ")");
    p[k::account_id] = it->second;
    taken.insert(it->second);
  }
  // With next_account at 8 and unmatched people wanting 3, 8 and 12: 3 is below 8, so that person
  // gets 8; the second finds 8 taken and gets 9; the third keeps 12.
  std::int64_t fresh = *next;
  for (Json* p : unmatched) {
    std::int64_t wanted = (*p)[k::account_id].get<std::int64_t>();
    if (wanted >= *next && !taken.count(wanted)) {
      taken.insert(wanted);
      continue;
    }
    while (taken.count(fresh) || fresh < *next) ++fresh;
    // The note names the person by key when the document gives no email member.
    notes.push_back(p->value(k::email, (*p)[k::key].get<std::string>()) + " gets account " +
                    std::to_string(fresh) + " (account " + std::to_string(wanted) +
                    " was someone's before)");
    (*p)[k::account_id] = fresh;
    taken.insert(fresh);
  }
  return {};
}

// The team in the seed's shape.
Result<Json> read_team(sql::Database& db) {
  // Builds exactly three top-level members: people, workspaces and holiday_calendars. write_team()
  // stores the same three, so the two are to be changed together.
  Json root;
  root[k::people] = Json::array();
  // Row id to person key. The tables refer to people by row id, the document by key, so people are
  // read before workspaces.
  std::map<std::int64_t, std::string> keys;
  {
    // write_team() inserts people in document order into an emptied table, so ordering by id gives
    // that order back.
    auto stmt = db.prepare("SELECT id, key, record FROM people ORDER BY id");
    if (!stmt) return std::move(stmt).error();
    if (auto s = stmt->each_row([&](sql::Statement& r) {
          keys[r.integer(0)] = r.text(1);
          // The record holds the person's whole JSON object, so members without a column of their
          // own survive the round trip.
          root[k::people].push_back(Json::parse(r.text(2)));
        });
        !s)
      return s.error();
  }
  // Rows of a query for one workspace, as (person key or text, JSON text).
  auto rows = [&](const char* query, std::int64_t ws,
                  const std::function<void(sql::Statement&)>& each) -> Status {
    auto stmt = db.prepare(query);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(ws);
    return stmt->each_row(each);
  };
  root[k::workspaces] = Json::array();
  std::vector<std::pair<std::int64_t, Json>> workspaces;
  {
    auto stmt = db.prepare("SELECT id, workspace_id, name FROM workspaces ORDER BY id");
    if (!stmt) return std::move(stmt).error();
    if (auto s = stmt->each_row([&](sql::Statement& r) {
          // Workspace ids are kept as JSON text, which tells the number 7 from the text "7".
          workspaces.emplace_back(r.integer(0), Json{{k::workspace_id, Json::parse(r.text(1))},
                                                     {k::workspace_name, r.text(2)}});
        });
        !s)
      return s.error();
  }
  for (auto& entry : workspaces) {
    // Plain references, not a structured binding: the lambdas below capture
    // them, which clang before 16 refuses for bindings.
    const std::int64_t id = entry.first;
    Json& w = entry.second;
    // Set up front so that a workspace without rows in a table still has an empty array there.
    w[k::members] = Json::array();
    w[k::favorites] = Json::array();
    w[k::timezone_working_hours] = Json::array();
    w[k::user_working_hours] = Json::array();
    Status s = rows("SELECT person, member_id FROM members WHERE workspace = ?1 ORDER BY position",
                    id, [&](sql::Statement& r) {
                      w[k::members].push_back(
                          {{k::person, keys[r.integer(0)]}, {k::id, Json::parse(r.text(1))}});
                    });
    // Once a query fails, the following ones are skipped and its error is returned after the last.
    if (s)
      s = rows("SELECT person FROM favourites WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) { w[k::favorites].push_back(keys[r.integer(0)]); });
    if (s)
      s = rows("SELECT timezone, hours FROM zone_hours WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) {
                 w[k::timezone_working_hours].push_back(
                     {{k::timezone, r.text(0)}, {k::working_hours, Json::parse(r.text(1))}});
               });
    if (s)
      s = rows("SELECT person, hours FROM person_hours WHERE workspace = ?1 ORDER BY position", id,
               [&](sql::Statement& r) {
                 w[k::user_working_hours].push_back(
                     {{k::person, keys[r.integer(0)]}, {k::working_hours, Json::parse(r.text(1))}});
               });
    if (!s) return std::move(s).error();
    root[k::workspaces].push_back(std::move(w));
  }
  root[k::holiday_calendars] = Json::array();
  {
    // The primary key here is the country code, so the document's order is kept in the position
    // column.
    auto stmt =
        db.prepare("SELECT country, country_code, rules FROM holiday_calendars ORDER BY position");
    if (!stmt) return std::move(stmt).error();
    if (auto s = stmt->each_row([&](sql::Statement& r) {
          root[k::holiday_calendars].push_back({{k::country, r.text(0)},
                                                {k::country_code, r.text(1)},
                                                {k::holidays, Json::parse(r.text(2))}});
        });
        !s)
      return s.error();
  }
  return root;
}

// Replaces the team with `root` (checked already). Account ids only grow, and
// whatever belonged to an account that is gone (sessions, codes, sign-in links,
// browser sessions) goes with it.
Status write_team(sql::Database& db, const Json& root) {
  // Tables that refer to workspaces and people are emptied before those two. The dated rows in
  // holidays are not part of the document and stay.
  for (const char* table : {"favourites", "members", "zone_hours", "person_hours", "workspaces",
                            "people", "holiday_calendars"})
    if (auto s = db.exec(std::string("DELETE FROM ") + table); !s) return s;
  // Person key to new row id. The at() calls below throw on an unknown key, so `root` must have
  // passed Team::parse() first.
  std::map<std::string, std::int64_t> person_ids;
  for (const auto& p : root[k::people]) {
    // People without an account get NULL, which a UNIQUE column accepts any number of times.
    sql::Value account = nullptr;
    if (p.contains(k::account_id)) account = p[k::account_id].get<std::int64_t>();
    sql::Value email = p.value(k::email, "").empty() ? sql::Value(nullptr)
                                                     : sql::Value(p[k::email].get<std::string>());
    if (auto s = run(db, "INSERT INTO people (key, account_id, email, record) VALUES (?1,?2,?3,?4)",
                     {p[k::key].get<std::string>(), account, email, p.dump()});
        !s)
      return s;
    // Has to be read before the next insert replaces it.
    person_ids[p[k::key].get<std::string>()] = db.last_insert_id();
  }
  for (const auto& w : root.value(k::workspaces, Json::array())) {
    if (auto s = run(db, "INSERT INTO workspaces (workspace_id, name) VALUES (?1, ?2)",
                     {w[k::workspace_id].dump(), w.value(k::workspace_name, "")});
        !s)
      return s;
    std::int64_t ws = db.last_insert_id();
    // Positions restart at 0 for every list of a workspace and record its order for read_team().
    std::int64_t pos = 0;
    for (const auto& m : w.value(k::members, Json::array()))
      if (auto s =
              run(db, "INSERT INTO members VALUES (?1, ?2, ?3, ?4)",
                  {ws, person_ids.at(m[k::person].get<std::string>()), m[k::id].dump(), pos++});
          !s)
        return s;
    pos = 0;
    for (const auto& f : w.value(k::favorites, Json::array()))
      if (auto s = run(db, "INSERT INTO favourites VALUES (?1, ?2, ?3)",
                       {ws, person_ids.at(f.get<std::string>()), pos++});
          !s)
        return s;
    pos = 0;
    // Missing hours are stored as the JSON text "null", which satisfies the NOT NULL column and
    // reads back as a JSON null.
    for (const auto& z : w.value(k::timezone_working_hours, Json::array()))
      if (auto s = run(db, "INSERT INTO zone_hours VALUES (?1, ?2, ?3, ?4)",
                       {ws, z[k::timezone].get<std::string>(),
                        z.value(k::working_hours, Json()).dump(), pos++});
          !s)
        return s;
    pos = 0;
    for (const auto& u : w.value(k::user_working_hours, Json::array()))
      if (auto s = run(db, "INSERT INTO person_hours VALUES (?1, ?2, ?3, ?4)",
                       {ws, person_ids.at(u[k::person].get<std::string>()),
                        u.value(k::working_hours, Json()).dump(), pos++});
          !s)
        return s;
  }
  std::int64_t pos = 0;
  for (const auto& c : root.value(k::holiday_calendars, Json::array()))
    if (auto s = run(db, "INSERT INTO holiday_calendars VALUES (?1, ?2, ?3, ?4)",
                     {c[k::country_code].get<std::string>(), c[k::country].get<std::string>(),
                      c.value(k::holidays, Json::array()).dump(), pos++});
        !s)
      return s;
  // next_account becomes the larger of its old value and highest + 1: from 8, a highest id of 12
  // gives 13, while a highest id of 5 leaves it at 8.
  std::int64_t highest = 0;
  for (const auto& p : root[k::people])
    if (p.contains(k::account_id))
      highest = std::max(highest, p[k::account_id].get<std::int64_t>());
  if (auto s = run(db, "UPDATE meta SET value = max(value, ?1) WHERE name = 'next_account'",
                   {highest + 1});
      !s)
    return s;
  // The IS NOT NULL in the subquery is essential: with one NULL in the list, NOT IN is never true
  // and nothing would be deleted. Access tokens and spent refresh tokens go with their session by
  // cascade.
  for (const char* table : {"sessions", "approval_codes", "sign_in_links", "web_sessions"})
    if (auto s = db.exec(std::string("DELETE FROM ") + table +
                         " WHERE account NOT IN (SELECT account_id FROM people WHERE account_id "
                         "IS NOT NULL)");
        !s)
      return s;
  // Part of the caller's transaction, so other processes see the new revision and the new team
  // together.
  return bump_team_revision(db);
}

}  // namespace

// Checks the document before taking the lock, then settles the accounts and replaces the team in
// one transaction. The notes are returned only if that commits.
Result<std::vector<std::string>> Store::import_team(std::string_view seed_json) {
  auto team = Team::parse(seed_json);
  if (!team) return make_error(ErrorCode::invalid_argument, team.error().message);
  Json root = Json::parse(seed_json);
  std::vector<std::string> notes;
  Status s = write([&](sql::Database& db) -> Status {
    // Must come before write_team(), which stores the account ids as it finds them in `root`.
    if (auto kept = keep_accounts_by_email(db, root, notes); !kept) return kept;
    return write_team(db, root);
  });
  if (!s) return std::move(s).error();
  return notes;
}

// Reading, changing and writing share one transaction, so an edit made in between by another
// writer is not overwritten.
Status Store::update_team(const TeamChange& change) {
  return write([&](sql::Database& db) -> Status {
    auto doc = read_team(db);
    if (!doc) return std::move(doc).error();
    const Json before = *doc;
    auto next = meta_value(db, "next_account");
    if (!next) return std::move(next).error();
    std::int64_t fresh = *next;
    // Hands out new account ids on request, starting at next_account. The counter is local:
    // write_team() advances the stored value from the ids that ended up in the document.
    if (auto s = change(*doc, [&fresh] { return fresh++; }); !s) return s;
    // An unchanged document is not written, so the revision stays and snapshots are not rebuilt
    // for nothing.
    if (*doc == before) return {};
    // `change` may have done anything to the document, so it is checked again before the stored
    // team is deleted.
    if (auto team = Team::parse(doc->dump()); !team)
      return make_error(ErrorCode::invalid_argument, team.error().message);
    return write_team(db, *doc);
  });
}

Result<Json> Store::export_team() {
  std::lock_guard lock(mutex_);
  return read_team(*db_);
}

// Returns the cached snapshot while the stored revision matches it, and otherwise rebuilds it. The
// revision is read before the document: a write in between pairs a newer team with an older
// number, and the next call rebuilds. The other order could keep an old team under the new number.
Result<std::shared_ptr<const Team>> Store::team() {
  std::int64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    auto r = db_->scalar("SELECT value FROM meta WHERE name = 'team_revision'");
    if (!r) return std::move(r).error();
    revision = *r;
    if (team_ && team_version_ == revision) return team_;
  }
  // Called after the block above has released mutex_, since export_team() locks it itself.
  auto doc = export_team();
  auto team = doc ? Team::parse(doc->dump(), /*allow_empty=*/true) : Result<Team>(doc.error());
  if (!team) {
    // team_version_ is left alone here, so the next call tries to rebuild again.
    std::lock_guard lock(mutex_);
    // Keep serving the last good team (a write by another process may be half-seen).
    if (team_) return team_;
    return make_error(ErrorCode::io, "the store's team is not usable: " + team.error().message);
  }
  std::set<std::string> countries;
  for (const auto& p : team->people())
    if (!p.country.empty()) countries.insert(p.country);
  auto records = holiday_records(countries);
  if (!records) return std::move(records).error();
  team->set_holiday_records(std::move(*records));
  std::lock_guard lock(mutex_);
  // Puts a new object in place instead of changing the old one, so callers still holding the
  // previous snapshot can go on reading it.
  team_ = std::make_shared<const Team>(std::move(*team));
  team_version_ = revision;
  return team_;
}

}  // namespace quorlan::service
