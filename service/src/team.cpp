/*
 * Turns a seed document into a Team and answers lookups on it. Team::parse reads people first,
 * because workspaces name them by key and those keys become indexes: a member holds a position in
 * people_, a favourite or personal hours entry a position in the workspace's members. The first
 * problem found ends the parse with an error. Date expressions are tried out on a fixed day but
 * kept as text, to be evaluated later for the day asked about. The lookups scan the lists in seed
 * order.
 */
#include "team.h"

#include <algorithm>
#include <set>

namespace quorlan::service {
namespace {

namespace k = team_key;

// Control members of a seed person; everything else goes into the user record.
const std::set<std::string> kPersonControl = {k::key,   k::account_id, k::username,
                                              k::email, k::join_date,  k::birthday};
const std::set<std::string> kWeekDays = {"monday", "tuesday",  "wednesday", "thursday",
                                         "friday", "saturday", "sunday"};

// Accepts exactly two digits, a colon and two digits: "09:00" passes, "9:00" fails on its length.
bool is_hhmm(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 5 || s[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return false;
  int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  // 24:00 passes as the one time with hour 24; 24:01 and 23:60 are refused.
  return m < 60 && (h < 24 || (h == 24 && m == 0));
}

// Null passes, and so does a missing working_hours member, which the callers read with a null
// default.
Result<bool> check_schedule(const Json& schedule, const std::string& where) {
  if (schedule.is_null()) return true;
  if (!schedule.is_object()) return make_error(where + ": working_hours must be an object or null");
  for (const auto& [day, intervals] : schedule.items()) {
    if (!kWeekDays.count(day)) return make_error(where + ": \"" + day + "\" is not a day name");
    if (!intervals.is_array()) return make_error(where + "." + day + " must be a list");
    for (const auto& iv : intervals) {
      if (!iv.is_object() || !is_hhmm(iv.value("start", Json())) ||
          !is_hhmm(iv.value("end", Json())))
        return make_error(where + "." + day + ": each interval needs start and end as HH:MM");
    }
  }
  return true;
}

// An id is used as part of a path (see path_form), so a text must not hold the separators '/', '?'
// and '#', the escape sign '%' or white space.
bool valid_id(const Json& id) {
  if (id.is_number_integer()) return true;
  if (!id.is_string()) return false;
  const auto& s = id.get_ref<const std::string&>();
  return !s.empty() && s.find_first_of("/?#% \t\r\n") == std::string::npos;
}

// Gives an empty text both for a missing key and for a value that is not a text; callers that must
// tell these apart check the type first.
std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<Person> parse_person(const Json& j, const std::string& where) {
  if (!j.is_object()) return make_error(where + " must be an object");
  Person p;
  p.key = text(j, k::key);
  if (p.key.empty()) return make_error(where + ": \"key\" must be a non-empty text");
  if (j.contains(k::account_id)) {
    if (!j[k::account_id].is_number_integer())
      return make_error(where + ": \"account_id\" must be a whole number");
    p.account_id = j[k::account_id].get<AccountId>();
  }
  // text() would quietly read a number or null as empty, so the types are checked before the
  // values are taken.
  for (const char* field : {k::username, k::email, k::display_name, k::name, k::country, k::region,
                            "avatar_url", "image_32"}) {
    if (j.contains(field) && !j[field].is_string())
      return make_error(where + ": \"" + field + "\" must be a text");
  }
  p.username = text(j, k::username);
  p.email = text(j, k::email);
  p.country = text(j, k::country);
  if (j.contains(k::timezone)) {
    if (!j[k::timezone].is_string() || !is_known_zone(j[k::timezone].get<std::string>()))
      return make_error(where + ": \"timezone\" must be a zone of the time-zone database");
    p.timezone = j[k::timezone].get<std::string>();
  }
  // Day 20000 after 1970-01-01 is 2024-10-04. A fixed day keeps the check from depending on when
  // it runs; the expression itself is stored unevaluated, since its value may change with the day.
  Day probe = Day(date::days(20000));
  if (j.contains(k::join_date)) {
    if (!j[k::join_date].is_string()) return make_error(where + ": \"join_date\" must be a text");
    p.join_date = j[k::join_date].get<std::string>();
    if (auto d = eval_date_expr(*p.join_date, probe); !d)
      return make_error(where + ": " + d.error().message);
  }
  if (j.contains(k::birthday)) {
    if (!j[k::birthday].is_string()) return make_error(where + ": \"birthday\" must be a text");
    p.birthday = j[k::birthday].get<std::string>();
    if (auto b = birthday_of(*p.birthday, probe); !b)
      return make_error(where + ": " + b.error().message);
  }
  // Country and timezone are not control members, so they end up both in the typed members and in
  // fields. join_date and birthday stay out because user_record writes them evaluated for its day.
  for (const auto& [name, v] : j.items())
    if (!kPersonControl.count(name)) p.fields[name] = v;
  return p;
}

}  // namespace

// The shape picks the reading: five characters with '-' in third place are taken as MM-DD and
// never fall through to a date expression. The pair is month first: "12-25" gives {12, 25}.
Result<std::pair<unsigned, unsigned>> birthday_of(const std::string& expr, Day today) {
  if (expr.size() == 5 && expr[2] == '-') {
    auto day = holiday_in_year(expr, 2000, today);  // a leap year: 02-29 is a day
    if (day && *day) {
      date::year_month_day ymd{**day};
      return std::pair{static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
    }
    return make_error("bad birthday \"" + expr + "\"");
  }
  auto day = eval_date_expr(expr, today);
  if (!day) return make_error("bad birthday: " + day.error().message);
  date::year_month_day ymd{*day};
  return std::pair{static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// With allow_empty the "people" list may be empty but must still be present, because a missing one
// reads as null and is refused.
Result<Team> Team::parse(std::string_view seed_json, bool allow_empty) {
  // The false turns off exceptions: broken JSON comes back as a discarded value, tested next.
  Json root = Json::parse(seed_json, nullptr, false);
  if (root.is_discarded()) return make_error("the seed is not valid JSON");
  if (!root.is_object()) return make_error("the seed must be a JSON object");
  Team team;

  const Json& people = root.value(k::people, Json());
  if (!people.is_array() || (people.empty() && !allow_empty))
    return make_error("\"people\" must be a non-empty list");
  std::set<std::string> keys;
  std::set<AccountId> account_ids;
  for (size_t i = 0; i < people.size(); ++i) {
    auto p = parse_person(people[i], "people[" + std::to_string(i) + "]");
    if (!p) return make_error(p.error().message);
    if (!keys.insert(p->key).second)
      return make_error("person key \"" + p->key + "\" is used twice");
    if (p->account_id && !account_ids.insert(*p->account_id).second)
      return make_error("account_id " + std::to_string(*p->account_id) + " is used twice");
    team.people_.push_back(std::move(*p));
  }
  if (account_ids.empty() && !allow_empty)
    return make_error("at least one person needs an \"account_id\"");
  // Gives the position in people_, which stays fixed from here on because no more people are
  // added. A key that is not a text finds no one.
  auto person_index = [&](const Json& key) -> std::optional<size_t> {
    if (!key.is_string()) return std::nullopt;
    for (size_t i = 0; i < team.people_.size(); ++i)
      if (team.people_[i].key == key.get<std::string>()) return i;
    return std::nullopt;
  };

  const Json& workspaces = root.value(k::workspaces, Json());
  if (!workspaces.is_array()) return make_error("\"workspaces\" must be a list");
  std::set<std::string> workspace_ids;
  for (size_t w = 0; w < workspaces.size(); ++w) {
    const Json& wj = workspaces[w];
    const std::string where = "workspaces[" + std::to_string(w) + "]";
    if (!wj.is_object()) return make_error(where + " must be an object");
    Workspace ws;
    ws.workspace_id = wj.value(k::workspace_id, Json());
    if (!valid_id(ws.workspace_id))
      return make_error(where +
                        ": \"workspace_id\" must be a whole number or a text usable in a path");
    // Compared as written in a path, so the number 7 and the text "7" clash; find_workspace could
    // not tell them apart.
    if (!workspace_ids.insert(path_form(ws.workspace_id)).second)
      return make_error(where + ": workspace id " + path_form(ws.workspace_id) + " is used twice");
    ws.workspace_name = text(wj, k::workspace_name);
    const Json& members = wj.value(k::members, Json());
    if (!members.is_array()) return make_error(where + ": \"members\" must be a list");
    std::set<std::string> member_ids;
    std::set<size_t> member_people;
    for (const auto& m : members) {
      auto idx = person_index(m.value(k::person, Json()));
      if (!idx) return make_error(where + ": member " + m.dump() + " names no known person");
      Json id = m.value(k::id, Json());
      if (!valid_id(id))
        return make_error(where + ": member " + m.dump() + " needs an id (number or text)");
      // dump() keeps the quotes of a text, so as member ids the number 7 and the text "7" differ,
      // unlike workspace ids. The second set holds a person to one membership per workspace.
      if (!member_ids.insert(id.dump()).second || !member_people.insert(*idx).second)
        return make_error(where + ": member " + m.dump() + " is listed twice");
      ws.members.push_back({*idx, id});
    }
    // Goes from key to person index to position in ws.members, so the members must be read before
    // favourites and personal hours.
    auto member_of = [&](const Json& key) -> std::optional<size_t> {
      auto idx = person_index(key);
      for (size_t i = 0; idx && i < ws.members.size(); ++i)
        if (ws.members[i].person == *idx) return i;
      return std::nullopt;
    };
    for (const auto& f : wj.value(k::favorites, Json::array())) {
      auto m = member_of(f);
      if (!m) return make_error(where + ": favourite " + f.dump() + " is not a member");
      ws.favorites.push_back(*m);
    }
    ws.timezone_working_hours = wj.value(k::timezone_working_hours, Json::array());
    if (!ws.timezone_working_hours.is_array())
      return make_error(where + ": \"timezone_working_hours\" must be a list");
    for (const auto& z : ws.timezone_working_hours) {
      if (!z.is_object() || !z.value(k::timezone, Json()).is_string() ||
          !is_known_zone(z[k::timezone].get<std::string>()))
        return make_error(where + ": each timezone_working_hours entry needs a known timezone");
      if (auto ok = check_schedule(z.value(k::working_hours, Json()),
                                   where + " " + z[k::timezone].get<std::string>());
          !ok)
        return make_error(ok.error().message);
    }
    for (const auto& u : wj.value(k::user_working_hours, Json::array())) {
      auto m = member_of(u.value(k::person, Json()));
      if (!m)
        return make_error(where + ": user_working_hours entry " + u.dump() + " names no member");
      Json schedule = u.value(k::working_hours, Json());
      // member_of finds a member only for a text key, so reading person as a text cannot fail
      // here.
      if (auto ok = check_schedule(schedule, where + " " + u[k::person].get<std::string>()); !ok)
        return make_error(ok.error().message);
      ws.user_working_hours.emplace_back(*m, schedule);
    }
    team.workspaces_.push_back(std::move(ws));
  }

  const Json& calendars = root.value(k::holiday_calendars, Json::array());
  if (!calendars.is_array()) return make_error("\"holiday_calendars\" must be a list");
  Day probe = Day(date::days(20000));
  for (const auto& cj : calendars) {
    HolidayCalendar cal;
    cal.country = text(cj, k::country);
    cal.country_code = text(cj, k::country_code);
    // An entry that is not an object also stops here, because text() finds nothing in it; the
    // value() call below would throw on it.
    if (cal.country.empty() || cal.country_code.empty())
      return make_error("each holiday calendar needs \"country\" and \"country_code\"");
    for (const auto& hj : cj.value(k::holidays, Json::array())) {
      HolidayRule rule{text(hj, k::name), text(hj, "rule"), {}};
      if (rule.name.empty()) return make_error(cal.country + ": each holiday needs a name");
      // One ordinary year and one leap year are tried. A failed evaluation rejects the rule; a
      // rule that merely has no day in a year passes.
      for (int year : {2023, 2024})
        if (auto d = holiday_in_year(rule.rule, year, probe); !d)
          return make_error(cal.country + ": " + rule.name + ": " + d.error().message);
      for (const auto& s : hj.value("subdivisions", Json::array())) {
        // A subdivision is either a bare code or an object with a code and an optional alias; both
        // become a pair, with an empty alias where none is given.
        std::string code = s.is_string() ? s.get<std::string>() : text(s, "code");
        if (code.empty()) return make_error(cal.country + ": " + rule.name + ": empty subdivision");
        rule.subdivisions.emplace_back(code, s.is_object() ? text(s, "alias") : "");
      }
      cal.holidays.push_back(std::move(rule));
    }
    team.calendars_.push_back(std::move(cal));
  }
  return team;
}

// These are positions in people(), not account ids.
std::vector<size_t> Team::accounts() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < people_.size(); ++i)
    if (people_[i].account_id) out.push_back(i);
  return out;
}

std::optional<size_t> Team::person_of_account(AccountId id) const {
  for (size_t i = 0; i < people_.size(); ++i)
    if (people_[i].account_id == id) return i;
  return std::nullopt;
}

// The pointers lead into this team's own list and must not outlive it.
std::vector<const Workspace*> Team::workspaces_of(size_t person) const {
  std::vector<const Workspace*> out;
  for (const auto& ws : workspaces_)
    for (const auto& m : ws.members)
      if (m.person == person) {
        out.push_back(&ws);
        break;
      }
  return out;
}

const Workspace* Team::find_workspace(std::string_view path_id) const {
  for (const auto& ws : workspaces_)
    if (path_form(ws.workspace_id) == path_id) return &ws;
  return nullptr;
}

const Workspace* Team::find_workspace(size_t person, std::string_view path_id) const {
  for (const auto* ws : workspaces_of(person))
    if (path_form(ws->workspace_id) == path_id) return ws;
  return nullptr;
}

// The linear search keeps the order of first appearance, which a sorted set would lose. Members
// without a timezone add nothing: zones A, none, B, A give A, B.
std::vector<std::string> Team::zones(const Workspace& ws) const {
  std::vector<std::string> out;
  for (const auto& m : ws.members) {
    const auto& tz = people_[m.person].timezone;
    if (tz && std::find(out.begin(), out.end(), *tz) == out.end()) out.push_back(*tz);
  }
  return out;
}

}  // namespace quorlan::service
