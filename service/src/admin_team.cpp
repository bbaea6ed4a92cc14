// The admin commands that read or change the team document.
#include <algorithm>

#include "admin_commands.h"
#include "dates.h"

namespace quorlan::service::admin {
namespace {

using NewAccount = std::function<std::int64_t()>;

// An id as written on the command line: digits make a number.
Json id_value(const std::string& id) {
  // At most 15 digits become a number, which fits a 64-bit integer with room to spare, so
  // std::stoll cannot overflow. Longer digit strings and mixed text stay strings.
  if (!id.empty() && id.size() < 16 && id.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(id);
  return id;
}

// The fields of add-person and set-person, checked; an empty text when they are fine.
std::string check_person(const Call& c, const TeamDocument& doc, const std::string& self) {
  // Only the flags that were given are checked, and the first problem found is returned. `self` is
  // the key of the person being edited, or "" for a new one.
  if (c.has("--email")) {
    const std::string email = c.flag("--email");
    if (email.find('@') == std::string::npos)
      return "--email: \"" + email + "\" is not an email address";
    // Comparing keys lets set-person repeat a person's own email without being told that it is
    // taken.
    if (auto other = doc.person_by_email(email); other && other->key != self)
      return "--email: \"" + email + "\" is already a person's email";
  }
  if (c.has("--name") && c.flag("--name").empty()) return "--name: the name must not be empty";
  if (c.has("--zone") && !is_known_zone(c.flag("--zone")))
    return "--zone: unknown zone \"" + c.flag("--zone") + "\"";
  // An empty date passes here and in the birthday check below, and person_fields then hands it on
  // as a given but empty field.
  const std::string join = c.flag("--join-date");
  if (!join.empty() && !parse_day(join))
    return "--join-date: \"" + join + "\" is not a date (YYYY-MM-DD)";
  const std::string b = c.flag("--birthday");
  // The year 2000 is a leap year, so 02-29 is tried as 2000-02-29 and passes, while 02-30 fails.
  // The length and dash tests keep longer text from slipping into the day.
  if (!b.empty() && (b.size() != 5 || b[2] != '-' || !parse_day("2000-" + b)))
    return "--birthday: \"" + b + "\" is not a day of the year (MM-DD)";
  return "";
}

PersonFields person_fields(const Call& c) {
  PersonFields f;
  // Each entry pairs a field with its flag, so that a field stays unset when its flag is absent.
  // That differs from a flag given with an empty value, which sets the field to "". A new person
  // field needs a row here to reach the document.
  const std::pair<std::optional<std::string>*, const char*> flags[] = {
      {&f.email, "--email"},      {&f.name, "--name"},     {&f.zone, "--zone"},
      {&f.country, "--country"},  {&f.region, "--region"}, {&f.join_date, "--join-date"},
      {&f.birthday, "--birthday"}};
  for (const auto& [field, flag] : flags)
    if (c.has(flag)) *field = c.flag(flag);
  return f;
}

// Whether the workspace operand names a workspace; a message when not.
bool known_workspace(const Call& c, const TeamDocument& doc) {
  // The message is printed here, so callers only have to return 2. Commands on one workspace call
  // this first, before they use the operand.
  if (doc.has_workspace(c.operands[0])) return true;
  c.bad("WORKSPACE: unknown workspace \"" + c.operands[0] + "\"");
  return false;
}

// The key of a person who is a member of the workspace operand, or nothing after a message.
std::optional<std::string> member_key(const Call& c, const TeamDocument& doc,
                                      const std::string& email, const std::string& field) {
  // Expects operand 0 to have passed known_workspace. `field` starts the message, so that the
  // admin sees which argument was wrong: "EMAIL" for an operand, "--person" for the flag.
  auto person = doc.person_by_email(email);
  if (!person) {
    c.bad(field + ": unknown person \"" + email + "\"");
    return std::nullopt;
  }
  if (!doc.is_member(c.operands[0], person->key)) {
    c.bad(field + ": \"" + email + "\" is not a member");
    return std::nullopt;
  }
  return person->key;
}

// A listing as JSON with --json, as aligned columns otherwise.
int print_list(const Call& c, const Json& list, const std::vector<std::vector<std::string>>& rows) {
  if (c.json)
    c.out << list.dump(2) << "\n";
  else
    print_table(c.out, rows);
  return 0;
}

}  // namespace

int export_team(Call& c, TeamDocument& doc, const NewAccount&) {
  c.out << doc.json().dump(2) << "\n";
  return 0;
}

int people(Call& c, TeamDocument& doc, const NewAccount&) {
  if (c.json) {
    c.out << doc.people_json().dump(2) << "\n";
    return 0;
  }
  // The headings are an ordinary first row, so print_table counts them when it works out the
  // column widths.
  std::vector<std::vector<std::string>> rows = {
      {"EMAIL", "NAME", "ZONE", "COUNTRY", "REGION", "ACCOUNT"}};
  for (const auto& p : doc.people())
    rows.push_back({p.email, p.name, p.zone, p.country, p.region,
                    p.account ? std::to_string(*p.account) : ""});
  print_table(c.out, rows);
  return 0;
}

int add_person(Call& c, TeamDocument& doc, const NewAccount& new_account) {
  if (auto problem = check_person(c, doc, ""); !problem.empty()) return c.bad(problem);
  // The account is drawn only once the fields have passed, so a refused command does not use one
  // up.
  std::int64_t account = new_account();
  doc.add_person(account, person_fields(c));
  c.out << "added " << c.flag("--email") << " (account " << account << ")\n";
  return 0;
}

int set_person(Call& c, TeamDocument& doc, const NewAccount&) {
  auto person = doc.person_by_email(c.operands[0]);
  if (!person) return c.bad("EMAIL: unknown person \"" + c.operands[0] + "\"");
  // Without this, a command with no flags would report success though it changed nothing.
  if (c.flags.empty()) return c.bad("set-person: nothing to change");
  // The person's own key is passed so that only somebody else's email counts as a clash.
  if (auto problem = check_person(c, doc, person->key); !problem.empty()) return c.bad(problem);
  doc.edit_person(person->key, person_fields(c));
  return 0;
}

int remove_person(Call& c, TeamDocument& doc, const NewAccount&) {
  auto person = doc.person_by_email(c.operands[0]);
  if (!person) return c.bad("unknown person: email \"" + c.operands[0] + "\"");
  doc.remove_person(person->key);
  return 0;
}

int workspaces(Call& c, TeamDocument& doc, const NewAccount&) {
  // The JSON list and the table rows are filled in the same pass. JSON keeps an id as the number
  // or string it is, while the table shows its path form.
  Json list = Json::array();
  std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "MEMBERS"}};
  for (const auto& w : doc.workspaces()) {
    list.push_back({{"workspace_id", w.id}, {"workspace_name", w.name}, {"members", w.members}});
    rows.push_back({path_form(w.id), w.name, std::to_string(w.members)});
  }
  return print_list(c, list, rows);
}

int add_workspace(Call& c, TeamDocument& doc, const NewAccount&) {
  const std::string& id = c.operands[0];
  // Blanks and the characters that split or escape a URL are kept out of ids. The test is on the
  // text as typed, before id_value may turn it into a number: "42" is stored as 42, "ops" as a
  // string.
  if (id.empty() || id.find_first_of("/?#% \t\r\n") != std::string::npos)
    return c.bad("ID: \"" + id + "\" is not a workspace id (no spaces, '/', '?', '#', '%')");
  if (doc.has_workspace(id)) return c.bad("ID: workspace \"" + id + "\" exists");
  doc.add_workspace(id_value(id), c.flag("--name"));
  return 0;
}

int remove_workspace(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  doc.remove_workspace(c.operands[0]);
  return 0;
}

int members(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  Json list = Json::array();
  std::vector<std::vector<std::string>> rows = {{"ID", "EMAIL", "NAME", "ZONE", "FAVOURITE"}};
  for (const auto& m : doc.members(c.operands[0])) {
    list.push_back({{"id", m.id},
                    {"email", m.person.email},
                    {"name", m.person.name},
                    {"timezone", m.person.zone},
                    {"favourite", m.favourite}});
    rows.push_back(
        {path_form(m.id), m.person.email, m.person.name, m.person.zone, m.favourite ? "yes" : ""});
  }
  return print_list(c, list, rows);
}

int add_member(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  const std::string& ws = c.operands[0];
  const std::string& email = c.operands[1];
  auto person = doc.person_by_email(email);
  if (!person) return c.bad("EMAIL: unknown person \"" + email + "\"");
  // A person can be in a workspace once; the check goes by key, so it holds whatever member id the
  // person has there.
  if (doc.is_member(ws, person->key)) return c.bad("EMAIL: \"" + email + "\" is already a member");
  auto members = doc.members(ws);
  Json id;
  // The id comes from --id if given, else from the person's account, else it is one above the
  // largest integer id in the workspace. Members with ids 3, 7 and "ann" give 8; with no integer
  // ids the result is 1.
  if (c.has("--id")) {
    id = id_value(c.flag("--id"));
  } else if (person->account) {
    id = *person->account;
  } else {
    long long next = 1;
    for (const auto& m : members)
      if (m.id.is_number_integer()) next = std::max(next, m.id.get<long long>() + 1);
    id = next;
  }
  // This applies to an account number too, which may equal an id chosen by hand for somebody else.
  // The message names --id because giving another one resolves the clash.
  for (const auto& m : members)
    if (m.id == id) return c.bad("--id: \"" + path_form(id) + "\" is another member's id");
  doc.add_member(ws, person->key, id);
  return 0;
}

int remove_member(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  // An empty key means that member_key has already printed why, so only the status is left to
  // return.
  auto key = member_key(c, doc, c.operands[1], "EMAIL");
  if (!key) return 2;
  doc.remove_member(c.operands[0], *key);
  return 0;
}

int set_favourites(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  // All emails are resolved before the document is touched, so one unknown person or non-member
  // stops the command with the favourites unchanged. The keys keep the order of the command line.
  std::vector<std::string> keys;
  for (size_t i = 1; i < c.operands.size(); ++i) {
    auto key = member_key(c, doc, c.operands[i], "EMAIL");
    if (!key) return 2;
    keys.push_back(*key);
  }
  doc.set_favourites(c.operands[0], keys);
  return 0;
}

int set_hours(Call& c, TeamDocument& doc, const NewAccount&) {
  if (!known_workspace(c, doc)) return 2;
  // The two sides are equal when both flags are given or neither is, so this demands exactly one
  // of them.
  if (c.has("--person") == c.has("--zone"))
    return c.bad("set-hours needs --person EMAIL or --zone ZONE, then the HOURS");
  // "none" is a success holding a null, not an error, so it passes the test below and reaches the
  // setters as null.
  auto hours = parse_hours(c.operands[1]);
  if (!hours) return c.bad(hours.error().message);
  // Hours for a person need a member of this workspace. Hours for a zone need only a known zone
  // name, whether or not a member lives there.
  if (c.has("--person")) {
    auto key = member_key(c, doc, c.flag("--person"), "--person");
    if (!key) return 2;
    doc.set_person_hours(c.operands[0], *key, *hours);
  } else {
    const std::string zone = c.flag("--zone");
    if (!is_known_zone(zone)) return c.bad("--zone: unknown zone \"" + zone + "\"");
    doc.set_zone_hours(c.operands[0], zone, *hours);
  }
  return 0;
}

}  // namespace quorlan::service::admin
