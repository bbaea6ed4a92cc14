/*
 * Builds JSON answers from a team as of a given day or moment. Date expressions that Team::parse
 * kept as text are evaluated here, so one team can give different answers on different days.
 * People, members and favourites are followed by their positions in the team's lists, without
 * range checks, so an index must come from the same Team.
 */
#include "team_records.h"

#include <algorithm>
#include <set>

#include "holiday_groups.h"

namespace quorlan::service::records {
namespace {

std::string replace_origin(std::string s, const std::string& origin) {
  constexpr std::string_view kMark = "{origin}";
  // The search resumes after the inserted text, so an origin that itself holds the mark is not
  // expanded again.
  for (size_t pos = s.find(kMark); pos != std::string::npos;
       pos = s.find(kMark, pos + origin.size()))
    s.replace(pos, kMark.size(), origin);
  return s;
}

}  // namespace

Json transition_record(const DstTransition& t) {
  auto number = [](double v) {
    // Whole amounts become integers in the JSON: 1.0 is written as 1, while 0.5 stays 0.5.
    return v == static_cast<double>(static_cast<long long>(v)) ? Json(static_cast<long long>(v))
                                                               : Json(v);
  };
  Json j;
  j["date"] = format_day(t.local_date);
  j["transition_time"] = format_utc(t.at);
  j["is_dst_start"] = t.forward;
  // hour_change is the size and hourChange the signed change: -1 hour gives 1 and -1.
  j["hour_change"] = number(t.hours < 0 ? -t.hours : t.hours);
  j["hourChange"] = number(t.hours);
  return j;
}

Json current_user(const Team& team, size_t person) {
  const Person& p = team.people()[person];
  Json j;
  j["id"] = p.account_id ? Json(*p.account_id) : Json();
  j["username"] = p.username;
  j["email"] = p.email;
  j["workspaces"] = Json::array();
  for (const auto* ws : team.workspaces_of(person))
    j["workspaces"].push_back(
        {{"workspace_id", ws->workspace_id}, {"workspace_name", ws->workspace_name}});
  return j;
}

// The id is passed in because it belongs to the membership: a person can have a different one in
// each workspace. A date that fails to evaluate leaves its keys out of the record.
Json user_record(const Person& p, const Json& id, Day today, const std::string& origin) {
  Json j;
  j["id"] = id;
  for (const auto& [k, v] : p.fields.items())
    j[k] = v.is_string() ? Json(replace_origin(v.get<std::string>(), origin)) : v;
  if (p.join_date)
    if (auto d = eval_date_expr(*p.join_date, today)) j["join_date"] = format_day(*d);
  if (p.birthday)
    if (auto b = birthday_of(*p.birthday, today)) {
      j["birthday_day"] = b->second;
      j["birthday_month"] = b->first;
    }
  return j;
}

Json workspace_users(const Team& team, const Workspace& ws, size_t person, Day today,
                     const std::string& origin) {
  Json j;
  j["users"] = Json::array();
  for (const auto& m : ws.members)
    j["users"].push_back(user_record(team.people()[m.person], m.id, today, origin));
  j["favorited_user_ids"] = Json::array();
  // f is a position in ws.members, not in people().
  for (size_t f : ws.favorites) j["favorited_user_ids"].push_back(ws.members[f].id);
  for (const auto& m : ws.members)
    if (m.person == person) j["current_user_id"] = m.id;
  return j;
}

Json holidays(const Team& team, const Workspace& ws, Day today) {
  std::set<std::string> countries;
  for (const auto& m : ws.members)
    if (!team.people()[m.person].country.empty()) countries.insert(team.people()[m.person].country);
  int year = static_cast<int>(date::year_month_day(today).year());
  Json groups = Json::array();
  for (const auto& cal : team.calendars()) {
    if (!countries.count(cal.country)) continue;
    std::vector<std::pair<Day, Json>> list;
    for (int y : {year, year + 1}) {
      for (const auto& rule : cal.holidays) {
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
        // A rule without subdivisions gives one record; with two it gives two for the same date.
        if (rule.subdivisions.empty()) make("", "");
        for (const auto& [code, alias] : rule.subdivisions) make(code, alias);
      }
    }
    // The list was filled year by year in rule order, hence the sort; being stable, it keeps that
    // order within a day.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json group;
    group["country"] = cal.country;
    group["country_code"] = cal.country_code;
    group["holidays"] = Json::array();
    for (auto& [day, h] : list) group["holidays"].push_back(std::move(h));
    groups.push_back(std::move(group));
    // What stays in the set goes to holiday_groups below, so a country with a calendar is not
    // asked for again.
    countries.erase(cal.country);
  }
  // The same two years as in the loop above: for a day in 2024, 2024-01-01 to 2025-12-31.
  Day first = date::year{year} / 1 / 1, last = date::year{year + 1} / 12 / 31;
  for (auto& group : holiday_groups(team.holiday_records(), countries, first, last))
    groups.push_back(std::move(group));
  return groups;
}

Json dst(const Team& team, const Workspace& ws, TimePoint now) {
  Json map = Json::object();
  for (const auto& zone : team.zones(ws)) {
    Json list = Json::array();
    // The window reaches a week back, so a recent change is still listed. A zone whose lookup
    // fails keeps its key, with an empty list.
    if (auto ts = dst_transitions(zone, now - date::days(7), now + date::days(365)))
      for (const auto& t : *ts) list.push_back(transition_record(t));
    map[zone] = std::move(list);
  }
  return Json{{"timezone_transitions", std::move(map)}};
}

// Turns member positions into the workspace's ids; a null schedule is passed on as null.
Json user_working_hours(const Workspace& ws) {
  Json out = Json::array();
  for (const auto& [member, schedule] : ws.user_working_hours)
    out.push_back({{"workspace_user", ws.members[member].id}, {"working_hours", schedule}});
  return out;
}

}  // namespace quorlan::service::records
