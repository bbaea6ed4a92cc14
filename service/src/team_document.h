#pragma once
// The team document: the team as JSON in the seed's shape (service/README.md),
// as the store exports and imports it. Its keys are spelled here only; the
// admin commands read and change the document through TeamDocument's typed
// views and edits. An edit leaves checking the whole document to Team::parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorlan::service {

using Json = nlohmann::ordered_json;

// The document's keys.
namespace team_key {
inline constexpr const char* people = "people";
inline constexpr const char* workspaces = "workspaces";
inline constexpr const char* holiday_calendars = "holiday_calendars";
// A person.
inline constexpr const char* key = "key";
inline constexpr const char* account_id = "account_id";
inline constexpr const char* username = "username";
inline constexpr const char* email = "email";
inline constexpr const char* display_name = "display_name";
inline constexpr const char* name = "name";
inline constexpr const char* timezone = "timezone";
inline constexpr const char* country = "country";
inline constexpr const char* region = "admin1code";
inline constexpr const char* join_date = "join_date";
inline constexpr const char* birthday = "birthday";
// A workspace, its members and its working hours.
inline constexpr const char* workspace_id = "workspace_id";
inline constexpr const char* workspace_name = "workspace_name";
inline constexpr const char* members = "members";
inline constexpr const char* person = "person";
inline constexpr const char* id = "id";
inline constexpr const char* favorites = "favorites";
inline constexpr const char* timezone_working_hours = "timezone_working_hours";
inline constexpr const char* user_working_hours = "user_working_hours";
inline constexpr const char* working_hours = "working_hours";
// A holiday calendar.
inline constexpr const char* country_code = "country_code";
inline constexpr const char* holidays = "holidays";
}  // namespace team_key

// A person as the admin commands see one.
struct PersonView {
  std::string key, email, name, zone, country, region;
  std::optional<std::int64_t> account;
};

// A person's fields an edit sets; the ones left empty stay as they are.
struct PersonFields {
  std::optional<std::string> email, name, zone, country, region, join_date, birthday;
};

struct WorkspaceView {
  Json id;  // number or text
  std::string name;
  size_t members = 0;
};

struct MemberView {
  Json id;  // number or text
  PersonView person;
  bool favourite = false;
};

// The workspace id as it appears in paths and on the command line (a number's
// digits, or the text).
std::string path_form(const Json& id);

class TeamDocument {
 public:
  explicit TeamDocument(Json& root) : root_(root) {}

  const Json& json() const { return root_; }
  const Json& people_json() const;

  std::vector<PersonView> people() const;
  // The person with this email address, whatever its case.
  std::optional<PersonView> person_by_email(std::string_view email) const;
  // A new person keyed by the lowercased email, with the username before its '@'.
  void add_person(std::int64_t account, const PersonFields& fields);
  void edit_person(const std::string& key, const PersonFields& fields);
  // Removes the person and their memberships, favourites and hours.
  void remove_person(const std::string& key);

  std::vector<WorkspaceView> workspaces() const;
  bool has_workspace(std::string_view id) const;
  void add_workspace(const Json& id, const std::string& name);
  void remove_workspace(std::string_view id);

  // The workspace's members in order; nothing for an unknown workspace.
  std::vector<MemberView> members(std::string_view ws) const;
  bool is_member(std::string_view ws, const std::string& key) const;
  void add_member(std::string_view ws, const std::string& key, const Json& id);
  // Removes the member and their favourite mark and hours in the workspace.
  void remove_member(std::string_view ws, const std::string& key);
  void set_favourites(std::string_view ws, const std::vector<std::string>& keys);
  // Replaces a member's or a zone's hours; a null schedule removes them.
  void set_person_hours(std::string_view ws, const std::string& key, const Json& schedule);
  void set_zone_hours(std::string_view ws, const std::string& zone, const Json& schedule);

 private:
  Json* workspace(std::string_view id);
  const Json* workspace(std::string_view id) const;
  // Replaces the entry of `who` (under the key `owner`) in a workspace's hours `list`.
  void set_hours(std::string_view ws, const char* list, const char* owner, const std::string& who,
                 const Json& schedule);

  Json& root_;
};

}  // namespace quorlan::service
