/*
 * Turns the seed text into a Team and builds the JSON records that the API answers with.
 * Team::parse reads people first, since workspaces refer to them by key, then workspaces and
 * calendars, and gives up at the first fault with a message saying where it is. Keys become
 * positions in vectors, so the order of people and members must not change afterwards. Dates stay
 * as expressions that are checked at load and evaluated again for the day of each request, which
 * lets one seed yield current join dates, birthdays and holidays.
 */
#include "seed.h"
#include "holiday_groups.h"

#include <algorithm>
#include <set>

namespace quorlan::service {
namespace {

using namespace std::chrono_literals;

// Control members of a seed person; everything else goes into the user record.
const std::set<std::string> kPersonControl = {"key",   "account_id", "username",
                                              "email", "join_date",  "birthday"};
// Day names must match exactly, in lower case: "Monday" is refused.
const std::set<std::string> kWeekDays = {"monday", "tuesday",  "wednesday", "thursday",
                                         "friday", "saturday", "sunday"};

// Accepts two digits, a colon and two digits. "24:00" is allowed as the end of a day, but "24:01"
// is not, and "9:00" fails on its length.
bool is_hhmm(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 5 || s[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return false;
  // "17:45" gives h = 1 * 10 + 7 = 17 and m = 4 * 10 + 5 = 45.
  int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  return m < 60 && (h < 24 || (h == 24 && m == 0));
}

// Checks a schedule's shape without changing it. Null is valid, as is a missing schedule, since
// callers pass null for it. Success is always true; the other outcome is an error that starts with
// the caller's location text.
Result<bool> check_schedule(const Json& schedule, const std::string& where) {
  if (schedule.is_null()) return true;
  if (!schedule.is_object()) return make_error(where + ": working_hours must be an object or null");
  for (const auto& [day, intervals] : schedule.items()) {
    if (!kWeekDays.count(day)) return make_error(where + ": \"" + day + "\" is not a day name");
    if (!intervals.is_array()) return make_error(where + "." + day + " must be a list");
    for (const auto& iv : intervals) {
      // The object test must come first, because value() throws on anything else. A missing start
      // or end becomes null, which is_hhmm refuses.
      if (!iv.is_object() || !is_hhmm(iv.value("start", Json())) ||
          !is_hhmm(iv.value("end", Json())))
        return make_error(where + "." + day + ": each interval needs start and end as HH:MM");
    }
  }
  return true;
}

// Ids end up as one path segment, so a text may not be empty or hold characters that would split
// the path, start a query or need escaping.
bool valid_id(const Json& id) {
  if (id.is_number_integer()) return true;
  if (!id.is_string()) return false;
  const auto& s = id.get_ref<const std::string&>();
  return !s.empty() && s.find_first_of("/?#% \t\r\n") == std::string::npos;
}

// A missing member and one of another type both give an empty text. Callers that must tell them
// apart check the type first, as parse_person does.
std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Replaces each "{origin}" and goes on searching behind the inserted text, so an origin that
// itself held the mark could not cause an endless loop.
std::string replace_origin(std::string s, const std::string& origin) {
  constexpr std::string_view kMark = "{origin}";
  for (size_t pos = s.find(kMark); pos != std::string::npos;
       pos = s.find(kMark, pos + origin.size()))
    s.replace(pos, kMark.size(), origin);
  return s;
}

// Month and day of a birthday written "MM-DD" (29 February allowed) or as a date expression.
Result<std::pair<unsigned, unsigned>> birthday_of(const std::string& expr, Day today) {
  // Five characters with a dash in the third place count as "MM-DD"; anything else is evaluated as
  // a date expression relative to today.
  if (expr.size() == 5 && expr[2] == '-') {
    auto day = holiday_in_year(expr, 2000, today);  // a leap year: 02-29 is a day
    // The first test is for a bad rule, the second for a rule without a day in that year; for a
    // birthday both are errors.
    if (day && *day) {
      date::year_month_day ymd{**day};
      return std::pair{static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
    }
    return make_error("bad birthday \"" + expr + "\"");
  }
  auto day = eval_date_expr(expr, today);
  if (!day) return make_error("bad birthday: " + day.error().message);
  // Just month and day are kept, so the year an expression lands in does not matter.
  date::year_month_day ymd{*day};
  return std::pair{static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// Builds one person and checks each member it uses, so that the records can later be made without
// type checks. "where" is the place in the seed that leads the messages.
Result<Person> parse_person(const Json& j, const std::string& where) {
  if (!j.is_object()) return make_error(where + " must be an object");
  Person p;
  p.key = text(j, "key");
  if (p.key.empty()) return make_error(where + ": \"key\" must be a non-empty text");
  // Optional: a person without an account can be a workspace member, but person_of_account never
  // finds them.
  if (j.contains("account_id")) {
    if (!j["account_id"].is_number_integer())
      return make_error(where + ": \"account_id\" must be a whole number");
    p.account_id = j["account_id"].get<AccountId>();
  }
  // Types are checked before text() is used, which would silently turn a number into an empty
  // text. The names are also in the list because person_name and user_record read them from the
  // fields.
  for (const char* k : {"username", "email", "display_name", "name", "country", "admin1code",
                        "avatar_url", "image_32"}) {
    if (j.contains(k) && !j[k].is_string())
      return make_error(where + ": \"" + k + "\" must be a text");
  }
  p.username = text(j, "username");
  p.email = text(j, "email");
  p.country = text(j, "country");
  if (j.contains("timezone")) {
    if (!j["timezone"].is_string() || !is_known_zone(j["timezone"].get<std::string>()))
      return make_error(where + ": \"timezone\" must be a zone of the time-zone database");
    p.timezone = j["timezone"].get<std::string>();
  }
  // A fixed day, 20000 days after 1970-01-01 (4 October 2024), so whether a seed is accepted does
  // not depend on the day it is loaded.
  Day probe = Day(date::days(20000));
  if (j.contains("join_date")) {
    if (!j["join_date"].is_string()) return make_error(where + ": \"join_date\" must be a text");
    // The expression itself is stored; the date evaluated here only proves that it can be read,
    // and user_record evaluates it again.
    p.join_date = j["join_date"].get<std::string>();
    if (auto d = eval_date_expr(*p.join_date, probe); !d)
      return make_error(where + ": " + d.error().message);
  }
  if (j.contains("birthday")) {
    if (!j["birthday"].is_string()) return make_error(where + ": \"birthday\" must be a text");
    p.birthday = j["birthday"].get<std::string>();
    if (auto b = birthday_of(*p.birthday, probe); !b)
      return make_error(where + ": " + b.error().message);
  }
  // Members outside the control list are copied as they are, including ones unknown to this code,
  // and reach clients through user_record. A new member that must stay private has to be added to
  // kPersonControl.
  for (const auto& [k, v] : j.items())
    if (!kPersonControl.count(k)) p.fields[k] = v;
  return p;
}

}  // namespace

// The change appears twice: hour_change is its size and hourChange keeps the sign. For hours of
// -1.0 they are 1 and -1.
Json transition_record(const DstTransition& t) {
  // Whole values are written as integers, so 1.0 becomes 1 while 0.5 stays 0.5.
  auto number = [](double v) {
    return v == static_cast<double>(static_cast<long long>(v)) ? Json(static_cast<long long>(v))
                                                               : Json(v);
  };
  Json j;
  j["date"] = format_day(t.local_date);
  j["transition_time"] = format_utc(t.at);
  j["is_dst_start"] = t.forward;
  j["hour_change"] = number(t.hours < 0 ? -t.hours : t.hours);
  j["hourChange"] = number(t.hours);
  return j;
}

// With allow_empty the people list may be empty and no account is needed, but "people" and
// "workspaces" must still be present as lists. The other checks apply in both cases.
Result<Team> Team::parse(std::string_view seed_json, bool allow_empty) {
  // With exceptions turned off, bad input gives a discarded value, which is tested next.
  Json root = Json::parse(seed_json, nullptr, false);
  if (root.is_discarded()) return make_error("the seed is not valid JSON");
  if (!root.is_object()) return make_error("the seed must be a JSON object");
  Team team;

  const Json& people = root.value("people", Json());
  if (!people.is_array() || (people.empty() && !allow_empty))
    return make_error("\"people\" must be a non-empty list");
  std::set<std::string> keys;
  std::set<AccountId> account_ids;
  for (size_t i = 0; i < people.size(); ++i) {
    auto p = parse_person(people[i], "people[" + std::to_string(i) + "]");
    if (!p) return make_error(p.error().message);
    // Keys must be unique because the rest of the seed names people by key and person_index takes
    // the first match.
    if (!keys.insert(p->key).second)
      return make_error("person key \"" + p->key + "\" is used twice");
    if (p->account_id && !account_ids.insert(*p->account_id).second)
      return make_error("account_id " + std::to_string(*p->account_id) + " is used twice");
    team.people_.push_back(std::move(*p));
  }
  if (account_ids.empty() && !allow_empty)
    return make_error("at least one person needs an \"account_id\"");
  // Turns a person's key into a position in people_. A key that is missing or not a text gives no
  // position, so callers report it like an unknown person.
  auto person_index = [&](const Json& key) -> std::optional<size_t> {
    if (!key.is_string()) return std::nullopt;
    for (size_t i = 0; i < team.people_.size(); ++i)
      if (team.people_[i].key == key.get<std::string>()) return i;
    return std::nullopt;
  };

  const Json& workspaces = root.value("workspaces", Json());
  if (!workspaces.is_array()) return make_error("\"workspaces\" must be a list");
  std::set<std::string> workspace_ids;
  for (size_t w = 0; w < workspaces.size(); ++w) {
    const Json& wj = workspaces[w];
    const std::string where = "workspaces[" + std::to_string(w) + "]";
    if (!wj.is_object()) return make_error(where + " must be an object");
    Workspace ws;
    ws.workspace_id = wj.value("workspace_id", Json());
    if (!valid_id(ws.workspace_id))
      return make_error(where +
                        ": \"workspace_id\" must be a whole number or a text usable in a path");
    // Uniqueness is judged on the path form, since find_workspace compares that form and could
    // reach only the first of two equal ones.
    if (!workspace_ids.insert(path_form(ws.workspace_id)).second)
      return make_error(where + ": workspace id " + path_form(ws.workspace_id) + " is used twice");
    ws.workspace_name = text(wj, "workspace_name");
    const Json& members = wj.value("members", Json());
    if (!members.is_array()) return make_error(where + ": \"members\" must be a list");
    std::set<std::string> member_ids;
    std::set<size_t> member_people;
    for (const auto& m : members) {
      auto idx = person_index(m.value("person", Json()));
      if (!idx) return make_error(where + ": member " + m.dump() + " names no known person");
      Json id = m.value("id", Json());
      if (!valid_id(id))
        return make_error(where + ": member " + m.dump() + " needs an id (number or text)");
      // Ids are compared as JSON text, so the number 7 and the text "7" count as different. A
      // person may also be a member only once, which lets member_of and current_user_id have a
      // single answer.
      if (!member_ids.insert(id.dump()).second || !member_people.insert(*idx).second)
        return make_error(where + ": member " + m.dump() + " is listed twice");
      ws.members.push_back({*idx, id});
    }
    // Gives a position in ws.members, not in people_, so it works only after the members have been
    // read. A known person who is not in this workspace gives nothing.
    auto member_of = [&](const Json& key) -> std::optional<size_t> {
      auto idx = person_index(key);
      for (size_t i = 0; idx && i < ws.members.size(); ++i)
        if (ws.members[i].person == *idx) return i;
      return std::nullopt;
    };
    for (const auto& f : wj.value("favorites", Json::array())) {
      auto m = member_of(f);
      if (!m) return make_error(where + ": favourite " + f.dump() + " is not a member");
      ws.favorites.push_back(*m);
    }
    ws.timezone_working_hours = wj.value("timezone_working_hours", Json::array());
    if (!ws.timezone_working_hours.is_array())
      return make_error(where + ": \"timezone_working_hours\" must be a list");
    // The list is kept as JSON and the working-hours route sends it unchanged, so this loop is the
    // one place where its zones and schedules are checked.
    for (const auto& z : ws.timezone_working_hours) {
      if (!z.is_object() || !z.value("timezone", Json()).is_string() ||
          !is_known_zone(z["timezone"].get<std::string>()))
        return make_error(where + ": each timezone_working_hours entry needs a known timezone");
      // An entry without working_hours passes as null.
      if (auto ok = check_schedule(z.value("working_hours", Json()),
                                   where + " " + z["timezone"].get<std::string>());
          !ok)
        return make_error(ok.error().message);
    }
    for (const auto& u : wj.value("user_working_hours", Json::array())) {
      auto m = member_of(u.value("person", Json()));
      if (!m)
        return make_error(where + ": user_working_hours entry " + u.dump() + " names no member");
      Json schedule = u.value("working_hours", Json());
      if (auto ok = check_schedule(schedule, where + " " + u["person"].get<std::string>()); !ok)
        return make_error(ok.error().message);
      // The schedule is stored with the member's position; user_working_hours turns that into the
      // member's id.
      ws.user_working_hours.emplace_back(*m, schedule);
    }
    team.workspaces_.push_back(std::move(ws));
  }

  // Unlike people and workspaces, calendars may be left out entirely.
  const Json& calendars = root.value("holiday_calendars", Json::array());
  if (!calendars.is_array()) return make_error("\"holiday_calendars\" must be a list");
  Day probe = Day(date::days(20000));
  for (const auto& cj : calendars) {
    HolidayCalendar cal;
    cal.country = text(cj, "country");
    cal.country_code = text(cj, "country_code");
    if (cal.country.empty() || cal.country_code.empty())
      return make_error("each holiday calendar needs \"country\" and \"country_code\"");
    for (const auto& hj : cj.value("holidays", Json::array())) {
      HolidayRule rule{text(hj, "name"), text(hj, "rule"), {}};
      if (rule.name.empty()) return make_error(cal.country + ": each holiday needs a name");
      // Each rule is tried in a common year and in a leap year, so an unreadable one fails at load
      // and not during a request. A rule that merely has no day in one of them, such as 29
      // February in 2023, is accepted.
      for (int year : {2023, 2024})
        if (auto d = holiday_in_year(rule.rule, year, probe); !d)
          return make_error(cal.country + ": " + rule.name + ": " + d.error().message);
      for (const auto& s : hj.value("subdivisions", Json::array())) {
        // A subdivision is either a plain code or an object with "code" and an optional "alias";
        // both forms are stored as a pair of code and alias.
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

// Returns positions in people_, in seed order, not account ids.
std::vector<size_t> Team::accounts() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < people_.size(); ++i)
    if (people_[i].account_id) out.push_back(i);
  return out;
}

// A person without an account never matches, because an empty optional is unequal to any id.
std::optional<size_t> Team::person_of_account(AccountId id) const {
  for (size_t i = 0; i < people_.size(); ++i)
    if (people_[i].account_id == id) return i;
  return std::nullopt;
}

// The pointers lead into this Team, so the caller must keep the Team alive while using them.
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

// Looks through all workspaces without asking who is a member; handlers acting for a person use
// the overload that takes one.
const Workspace* Team::find_workspace(std::string_view path_id) const {
  for (const auto& ws : workspaces_)
    if (path_form(ws.workspace_id) == path_id) return &ws;
  return nullptr;
}

// Gives null both for an unknown id and for a workspace the person is not in, so callers cannot
// tell the two apart.
const Workspace* Team::find_workspace(size_t person, std::string_view path_id) const {
  for (const auto* ws : workspaces_of(person))
    if (path_form(ws->workspace_id) == path_id) return ws;
  return nullptr;
}

// The id here is the account id, or null without an account; the ids in workspace_users are those
// of the membership.
Json Team::current_user(size_t person) const {
  const Person& p = people_[person];
  Json j;
  j["id"] = p.account_id ? Json(*p.account_id) : Json();
  j["username"] = p.username;
  j["email"] = p.email;
  j["workspaces"] = Json::array();
  for (const auto* ws : workspaces_of(person))
    j["workspaces"].push_back(
        {{"workspace_id", ws->workspace_id}, {"workspace_name", ws->workspace_name}});
  return j;
}

// Builds a member's record from the seed fields, filling "{origin}" into texts at the top level;
// nested values are copied unchanged. The id is the member's id in the workspace, so one person
// can have different ids in two workspaces.
Json Team::user_record(const Person& p, const Json& id, Day today,
                       const std::string& origin) const {
  Json j;
  j["id"] = id;
  for (const auto& [k, v] : p.fields.items())
    j[k] = v.is_string() ? Json(replace_origin(v.get<std::string>(), origin)) : v;
  // Evaluated for today, so a relative join date moves along with the calendar. An expression that
  // fails is left out instead of failing the whole record.
  if (p.join_date)
    if (auto d = eval_date_expr(*p.join_date, today)) j["join_date"] = format_day(*d);
  if (p.birthday)
    if (auto b = birthday_of(*p.birthday, today)) {
      // birthday_of returns the month first: "03-15" gives first = 3 and second = 15.
      j["birthday_day"] = b->second;
      j["birthday_month"] = b->first;
    }
  return j;
}

Json Team::workspace_users(const Workspace& ws, size_t person, Day today,
                           const std::string& origin) const {
  Json j;
  j["users"] = Json::array();
  for (const auto& m : ws.members)
    j["users"].push_back(user_record(people_[m.person], m.id, today, origin));
  j["favorited_user_ids"] = Json::array();
  // Favourites are stored as positions in ws.members, and clients get the member ids.
  for (size_t f : ws.favorites) j["favorited_user_ids"].push_back(ws.members[f].id);
  // Left out when the person is not a member of this workspace.
  for (const auto& m : ws.members)
    if (m.person == person) j["current_user_id"] = m.id;
  return j;
}

// Builds one group for each country that members live in, covering this year and the next. Seed
// calendars come first; holiday_groups is asked for the countries they do not cover.
Json Team::holidays(const Workspace& ws, Day today) const {
  std::set<std::string> countries;
  for (const auto& m : ws.members)
    if (!people_[m.person].country.empty()) countries.insert(people_[m.person].country);
  int year = static_cast<int>(date::year_month_day(today).year());
  Json groups = Json::array();
  for (const auto& cal : calendars_) {
    if (!countries.count(cal.country)) continue;
    std::vector<std::pair<Day, Json>> list;
    for (int y : {year, year + 1}) {
      for (const auto& rule : cal.holidays) {
        // A rule that has no day in this year is skipped for this year only.
        auto day = holiday_in_year(rule.rule, y, today);
        if (!day || !*day) continue;
        auto make = [&](const std::string& code, const std::string& alias) {
          Json h;
          h["date"] = format_day(**day);
          h["name"] = rule.name;
          if (!code.empty()) h["subdivision"] = code;
          if (!alias.empty()) h["subdivision_alias"] = alias;
          list.emplace_back(**day, std::move(h));
        };
        // A holiday without subdivisions gives one record, otherwise one for each subdivision:
        // three subdivisions give three records a year, all on the same date.
        if (rule.subdivisions.empty()) make("", "");
        for (const auto& [code, alias] : rule.subdivisions) make(code, alias);
      }
    }
    // The records were collected rule by rule within each year. The stable sort puts them in date
    // order and keeps the seed order for holidays on the same day.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json group;
    group["country"] = cal.country;
    group["country_code"] = cal.country_code;
    group["holidays"] = Json::array();
    for (auto& [day, h] : list) group["holidays"].push_back(std::move(h));
    groups.push_back(std::move(group));
    // Taking the country out keeps holiday_groups from adding a second group for it; a later
    // calendar for the same country is skipped as well.
    countries.erase(cal.country);
  }
  // From 1 January of this year to 31 December of the next, the same two years as the loop above.
  Day first = date::year{year} / 1 / 1, last = date::year{year + 1} / 12 / 31;
  for (auto& group : holiday_groups(holiday_records_, countries, first, last))
    groups.push_back(std::move(group));
  return groups;
}

// Each zone is listed once, in the order in which members first bring it in; members without a
// zone are passed over.
std::vector<std::string> Team::zones(const Workspace& ws) const {
  std::vector<std::string> out;
  for (const auto& m : ws.members) {
    const auto& tz = people_[m.person].timezone;
    if (tz && std::find(out.begin(), out.end(), *tz) == out.end()) out.push_back(*tz);
  }
  return out;
}

// Every zone of the workspace gets an entry. The list stays empty when the zone has no changes in
// the window or the lookup fails, so clients can rely on the key being there.
Json Team::dst(const Workspace& ws, TimePoint now) const {
  Json map = Json::object();
  for (const auto& zone : zones(ws)) {
    Json list = Json::array();
    if (auto ts = dst_transitions(zone, now - date::days(7), now + date::days(365)))
      for (const auto& t : *ts) list.push_back(transition_record(t));
    map[zone] = std::move(list);
  }
  return Json{{"timezone_transitions", std::move(map)}};
}

// A null schedule is passed on as null, so the member still appears in the list.
Json Team::user_working_hours(const Workspace& ws) const {
  Json out = Json::array();
  for (const auto& [member, schedule] : ws.user_working_hours)
    out.push_back({{"workspace_user", ws.members[member].id}, {"working_hours", schedule}});
  return out;
}

}  // namespace quorlan::service
