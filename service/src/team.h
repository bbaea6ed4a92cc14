#pragma once
// The team: people, accounts, workspaces, working hours and holiday calendars,
// read from a team document in the seed's shape (team_document.h,
// service/README.md). Dates in it may be relative to today; the answers built
// from a team for a given day are in team_records.h.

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

  // The rule calendars of the document.
  const std::vector<HolidayCalendar>& calendars() const { return calendars_; }
  // Dated holidays from the holiday data, for the countries without a calendar.
  const std::vector<HolidayRecord>& holiday_records() const { return holiday_records_; }
  void set_holiday_records(std::vector<HolidayRecord> records) {
    holiday_records_ = std::move(records);
  }
  // The distinct zones of the workspace's people, in member order.
  std::vector<std::string> zones(const Workspace& ws) const;

 private:
  std::vector<Person> people_;
  std::vector<Workspace> workspaces_;
  std::vector<HolidayCalendar> calendars_;
  std::vector<HolidayRecord> holiday_records_;
};

// Month and day of a birthday written "MM-DD" (29 February allowed) or as a
// date expression evaluated on `today`.
Result<std::pair<unsigned, unsigned>> birthday_of(const std::string& expr, Day today);

}  // namespace quorlan::service
