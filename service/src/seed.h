#pragma once
// The demo team: people, accounts, workspaces, working hours and holiday calendars,
// read from a seed JSON document (service/README.md describes it). Dates in the
// seed may be relative to today, so records are produced for a given day.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "dates.h"
#include "holiday_data.h"
#include "common/result.h"
#include "team_document.h"

namespace quorlan::service {

using Json = nlohmann::ordered_json;

struct Person {
  std::string key;
  std::optional<AccountId> account_id;
  std::string username, email;
  std::optional<std::string> timezone;
  std::string country;
  std::optional<std::string> join_date;  // date expression
  std::optional<std::string> birthday;   // "MM-DD" or date expression
  // The members that go into the user record as they are, in seed order (texts
  // may use "{origin}" for the service's origin).
  Json fields = Json::object();
};

struct Member {
  size_t person = 0;  // index into Team::people
  Json id;            // number or text, as the workspace's users carry it
};

struct Workspace {
  Json workspace_id;  // number or text
  std::string workspace_name;
  std::vector<Member> members;
  std::vector<size_t> favorites;                            // indexes into members
  Json timezone_working_hours = Json::array();              // [{timezone, working_hours}]
  std::vector<std::pair<size_t, Json>> user_working_hours;  // member index -> schedule or null
};

struct HolidayRule {
  std::string name;
  std::string rule;
  std::vector<std::pair<std::string, std::string>> subdivisions;  // code, alias
};

struct HolidayCalendar {
  std::string country, country_code;
  std::vector<HolidayRule> holidays;
};

class Team {
 public:
  // A seed document; `allow_empty` accepts one without people or accounts (a
  // store that has just been created).
  static Result<Team> parse(std::string_view seed_json, bool allow_empty = false);

  const std::vector<Person>& people() const { return people_; }
  const std::vector<Workspace>& workspaces() const { return workspaces_; }

  // Accounts in seed order; the first one is the demo user.
  std::vector<size_t> accounts() const;
  std::optional<size_t> person_of_account(AccountId id) const;
  // The workspaces a person belongs to, in seed order.
  std::vector<const Workspace*> workspaces_of(size_t person) const;
  // A workspace of the person by its id written as in a path; nothing for a
  // workspace that does not exist or that the person is not in.
  const Workspace* find_workspace(size_t person, std::string_view path_id) const;
  const Workspace* find_workspace(std::string_view path_id) const;

  // Records, for the day `today` and the service's `origin`.
  Json current_user(size_t person) const;
  Json workspace_users(const Workspace& ws, size_t person, Day today,
                       const std::string& origin) const;
  Json user_record(const Person& p, const Json& id, Day today, const std::string& origin) const;
  // Holiday groups of the countries of the workspace's people, this year and
  // next: from the seed's rule calendars, and from the dated records for the
  // countries without one.
  Json holidays(const Workspace& ws, Day today) const;
  void set_holiday_records(std::vector<HolidayRecord> records) {
    holiday_records_ = std::move(records);
  }
  // {"timezone_transitions": {zone: [...]}} for the zones of the workspace's people.
  Json dst(const Workspace& ws, TimePoint now) const;
  Json user_working_hours(const Workspace& ws) const;
  // The distinct zones of the workspace's people, in member order.
  std::vector<std::string> zones(const Workspace& ws) const;

 private:
  std::vector<Person> people_;
  std::vector<Workspace> workspaces_;
  std::vector<HolidayCalendar> calendars_;
  std::vector<HolidayRecord> holiday_records_;
};

// The seed built into the executable.
std::string_view embedded_seed();

// One DST transition as the service sends it.
Json transition_record(const DstTransition& t);

}  // namespace quorlan::service
