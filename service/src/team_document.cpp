/*
 * Reads and edits the team's JSON in place, through a reference to a document owned elsewhere.
 * People are tied to workspaces by their key: members, favourites and personal hours repeat it, so
 * edits leave it unchanged and removing a person clears it from each workspace. Edits aimed at an
 * unknown person or workspace change no entry. Duplicates and dangling keys are not looked for
 * here; that is left to Team::parse.
 */
#include "team_document.h"

#include <algorithm>

namespace quorlan::service {
namespace k = team_key;
namespace {

std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string field_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing or mistyped texts come out empty and a mistyped account stays unset. The name prefers
// display_name and falls back to name when that is empty.
PersonView view_of(const Json& p) {
  PersonView v;
  v.key = field_text(p, k::key);
  v.email = field_text(p, k::email);
  v.name = field_text(p, k::display_name);
  if (v.name.empty()) v.name = field_text(p, k::name);
  v.zone = field_text(p, k::timezone);
  v.country = field_text(p, k::country);
  v.region = field_text(p, k::region);
  if (auto it = p.find(k::account_id); it != p.end() && it->is_number_integer())
    v.account = it->get<std::int64_t>();
  return v;
}

// Creates a missing list and replaces a value of another type by an empty one, so even the reading
// methods can change the document. Json keeps an object's members in a vector: adding a key may
// invalidate references to other members of that object.
Json& array_at(Json& obj, const char* key) {
  Json& l = obj[key];
  if (!l.is_array()) l = Json::array();
  return l;
}

template <class Pred>
void drop_if(Json& l, Pred pred) {
  if (l.is_array()) l.erase(std::remove_if(l.begin(), l.end(), pred), l.end());
}

// Drops a person's member entry, favourite mark and hours from a workspace.
void drop_person(Json& ws, const std::string& key) {
  drop_if(array_at(ws, k::members),
          [&](const Json& m) { return m.value(k::person, Json()) == key; });
  // Favourites are bare keys, not objects as in the other two lists.
  drop_if(array_at(ws, k::favorites), [&](const Json& f) { return f == key; });
  drop_if(array_at(ws, k::user_working_hours),
          [&](const Json& u) { return u.value(k::person, Json()) == key; });
}

}  // namespace

std::string path_form(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

const Json& TeamDocument::people_json() const { return array_at(root_, k::people); }

std::vector<PersonView> TeamDocument::people() const {
  std::vector<PersonView> out;
  for (const auto& p : array_at(root_, k::people)) out.push_back(view_of(p));
  return out;
}

std::optional<PersonView> TeamDocument::person_by_email(std::string_view email) const {
  const std::string wanted = lowercase(std::string(email));
  for (const auto& p : array_at(root_, k::people))
    if (lowercase(field_text(p, k::email)) == wanted) return view_of(p);
  return std::nullopt;
}

void TeamDocument::add_person(std::int64_t account, const PersonFields& f) {
  const std::string email = f.email.value_or("");
  Json person;
  person[k::key] = lowercase(email);
  person[k::account_id] = account;
  // The username keeps its case while the key is lowercased: "Dev" before the '@' stays "Dev"
  // here. Without an '@' find returns npos and the whole text is taken.
  person[k::username] = email.substr(0, email.find('@'));
  person[k::email] = email;
  person[k::display_name] = f.name.value_or("");
  person[k::timezone] = f.zone.value_or("");
  person[k::country] = f.country.value_or("");
  // These three are left out when empty: Team::parse evaluates join_date and birthday as soon as
  // the key is present.
  if (f.region && !f.region->empty()) person[k::region] = *f.region;
  if (f.join_date && !f.join_date->empty()) person[k::join_date] = *f.join_date;
  if (f.birthday && !f.birthday->empty()) person[k::birthday] = *f.birthday;
  array_at(root_, k::people).push_back(std::move(person));
}

// The key stays as it is even when the email changes, because workspaces refer to the person by
// it. After such an edit the key may no longer be the lowercased email.
void TeamDocument::edit_person(const std::string& key, const PersonFields& f) {
  for (auto& p : array_at(root_, k::people)) {
    if (field_text(p, k::key) != key) continue;
    const std::pair<const std::optional<std::string>*, const char*> fields[] = {
        {&f.email, k::email},      {&f.name, k::display_name}, {&f.zone, k::timezone},
        {&f.country, k::country},  {&f.region, k::region},     {&f.join_date, k::join_date},
        {&f.birthday, k::birthday}};
    for (const auto& [value, name] : fields)
      if (*value) p[name] = **value;
  }
}

void TeamDocument::remove_person(const std::string& key) {
  drop_if(array_at(root_, k::people),
          [&](const Json& p) { return p.value(k::key, Json()) == key; });
  // A key left behind in a workspace would name no known person, and Team::parse would refuse the
  // document.
  for (auto& w : array_at(root_, k::workspaces)) drop_person(w, key);
}

std::vector<WorkspaceView> TeamDocument::workspaces() const {
  std::vector<WorkspaceView> out;
  for (const auto& w : array_at(root_, k::workspaces))
    out.push_back({w.value(k::workspace_id, Json()), field_text(w, k::workspace_name),
                   w.value(k::members, Json::array()).size()});
  return out;
}

// The pointer leads into the workspaces list and may dangle once a workspace is added or removed.
Json* TeamDocument::workspace(std::string_view id) {
  for (auto& w : array_at(root_, k::workspaces))
    if (path_form(w.value(k::workspace_id, Json())) == id) return &w;
  return nullptr;
}

const Json* TeamDocument::workspace(std::string_view id) const {
  return const_cast<TeamDocument*>(this)->workspace(id);
}

bool TeamDocument::has_workspace(std::string_view id) const { return workspace(id) != nullptr; }

// The lists start empty rather than missing, as Team::parse insists on a members list. An id
// already in use is noticed there, not here.
void TeamDocument::add_workspace(const Json& id, const std::string& name) {
  array_at(root_, k::workspaces)
      .push_back({{k::workspace_id, id},
                  {k::workspace_name, name},
                  {k::members, Json::array()},
                  {k::favorites, Json::array()},
                  {k::timezone_working_hours, Json::array()},
                  {k::user_working_hours, Json::array()}});
}

void TeamDocument::remove_workspace(std::string_view id) {
  const Json* ws = workspace(id);
  // Matching by address removes just the entry workspace() found; for an unknown id ws is null and
  // nothing matches.
  drop_if(array_at(root_, k::workspaces), [&](const Json& w) { return &w == ws; });
}

std::vector<MemberView> TeamDocument::members(std::string_view id) const {
  std::vector<MemberView> out;
  const Json* ws = workspace(id);
  if (!ws) return out;
  const Json favourites = ws->value(k::favorites, Json::array());
  for (const auto& m : ws->value(k::members, Json::array())) {
    MemberView v{m.value(k::id, Json()), {}, false};
    const Json key = m.value(k::person, Json());
    for (const auto& p : array_at(root_, k::people))
      if (p.value(k::key, Json()) == key) v.person = view_of(p);
    v.favourite = std::find(favourites.begin(), favourites.end(), key) != favourites.end();
    out.push_back(std::move(v));
  }
  return out;
}

// The key comes from the joined person, so a member entry whose person is not in the people list
// does not count.
bool TeamDocument::is_member(std::string_view ws, const std::string& key) const {
  for (const auto& m : members(ws))
    if (m.person.key == key) return true;
  return false;
}

void TeamDocument::add_member(std::string_view ws, const std::string& key, const Json& id) {
  if (Json* w = workspace(ws)) array_at(*w, k::members).push_back({{k::person, key}, {k::id, id}});
}

void TeamDocument::remove_member(std::string_view ws, const std::string& key) {
  if (Json* w = workspace(ws)) drop_person(*w, key);
}

// Replaces the whole list, keeping the first mention of each key: a, b, a becomes a, b.
void TeamDocument::set_favourites(std::string_view ws, const std::vector<std::string>& keys) {
  Json* w = workspace(ws);
  if (!w) return;
  Json favourites = Json::array();
  for (const auto& key : keys)
    if (std::find(favourites.begin(), favourites.end(), Json(key)) == favourites.end())
      favourites.push_back(key);
  (*w)[k::favorites] = std::move(favourites);
}

void TeamDocument::set_person_hours(std::string_view ws, const std::string& key,
                                    const Json& schedule) {
  set_hours(ws, k::user_working_hours, k::person, key, schedule);
}

void TeamDocument::set_zone_hours(std::string_view ws, const std::string& zone,
                                  const Json& schedule) {
  set_hours(ws, k::timezone_working_hours, k::timezone, zone, schedule);
}

// Dropping first keeps at most one entry per owner; a changed one moves to the end of the list.
// With a null schedule the work ends after the drop, so no null entry is written.
void TeamDocument::set_hours(std::string_view ws, const char* list, const char* owner,
                             const std::string& who, const Json& schedule) {
  Json* w = workspace(ws);
  if (!w) return;
  Json& l = array_at(*w, list);
  drop_if(l, [&](const Json& entry) { return entry.value(owner, Json()) == who; });
  if (!schedule.is_null()) l.push_back({{owner, who}, {k::working_hours, schedule}});
}

}  // namespace quorlan::service
