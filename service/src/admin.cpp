#include "admin.h"

#include <algorithm>
#include <map>

#include "auth.h"
#include "releases.h"
#include "store.h"

namespace quorlan::service {
namespace {

const char* kUsage = R"(Usage: quorlan-service admin [--data FILE] [--json] COMMAND

  people                     list the people
  add-person --email E --name N --zone Z [--country C] [--region R]
             [--join-date YYYY-MM-DD] [--birthday MM-DD]
  remove-person EMAIL
  issue-code EMAIL           print a one-time approval code for the person
  import FILE                replace the team with a document in the seed's shape
  export                     print the team in the seed's shape
)";

struct BadInput {
  std::string message;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Prints rows as aligned columns.
void table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? row[i] + std::string(width[i] - row[i].size() + 2, ' ') : row[i];
    out << line << "\n";
  }
}

Json* find_person(Json& doc, const std::string& email) {
  for (auto& p : doc["people"])
    if (lower(p.value("email", "")) == lower(email)) return &p;
  return nullptr;
}

}  // namespace

int run_admin(const std::vector<std::string>& args_in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args;
  std::string data;
  bool json = false;
  for (size_t i = 0; i < args_in.size(); ++i) {
    if (args_in[i] == "--data" && i + 1 < args_in.size()) {
      data = args_in[++i];
    } else if (args_in[i].rfind("--data=", 0) == 0) {
      data = args_in[i].substr(7);
    } else if (args_in[i] == "--json") {
      json = true;
    } else {
      args.push_back(args_in[i]);
    }
  }
  auto bad = [&](const std::string& message) {
    err << "quorlan-service admin: " << message << "\n";
    return 2;
  };
  if (args.empty() || args[0] == "--help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  static const std::vector<std::string> kCommands = {"people",     "add-person", "remove-person",
                                                     "issue-code", "import",     "export"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return bad("unknown command \"" + command + "\"");

  auto store = Store::open(data.empty() ? Store::default_path() : data);
  if (!store) {
    err << "quorlan-service admin: " << store.error().message << "\n";
    return 1;
  }
  auto doc = (*store)->export_team();
  if (!doc) {
    err << "quorlan-service admin: " << doc.error().message << "\n";
    return 1;
  }
  // Writes a changed document, checked whole first.
  auto save = [&](const Json& changed) -> int {
    auto s = (*store)->import_team(changed.dump());
    if (!s) return bad(s.error().message);
    return 0;
  };

  if (command == "export") {
    out << doc->dump(2) << "\n";
    return 0;
  }
  if (command == "people") {
    if (json) {
      out << (*doc)["people"].dump(2) << "\n";
      return 0;
    }
    std::vector<std::vector<std::string>> rows = {
        {"EMAIL", "NAME", "ZONE", "COUNTRY", "REGION", "ACCOUNT"}};
    for (const auto& p : (*doc)["people"])
      rows.push_back({p.value("email", ""), p.value("display_name", p.value("name", "")),
                      p.value("timezone", ""), p.value("country", ""), p.value("admin1code", ""),
                      p.contains("account_id") ? p["account_id"].dump() : ""});
    table(out, rows);
    return 0;
  }
  if (command == "import") {
    if (rest.size() != 1) return bad("import needs one FILE");
    auto text = read_file(rest[0]);
    if (!text) return bad("import: " + text.error().message);
    auto s = (*store)->import_team(*text);
    if (!s) return bad(rest[0] + ": " + s.error().message);
    return 0;
  }
  if (command == "issue-code" || command == "remove-person") {
    if (rest.size() != 1) return bad(command + " needs one EMAIL");
    Json* person = find_person(*doc, rest[0]);
    if (!person) return bad("unknown person: email \"" + rest[0] + "\"");
    if (command == "issue-code") {
      if (!person->contains("account_id"))
        return bad("person \"" + rest[0] + "\" has no account to sign in");
      auto code = issue_code_in(**store, (*person)["account_id"].get<AccountId>(),
                                std::chrono::system_clock::now(), std::chrono::minutes(10), 10000);
      if (!code) {
        err << "quorlan-service admin: " << code.error().message << "\n";
        return 1;
      }
      if (json)
        out << Json{{"code", code->code}, {"expires_at", format_utc(code->expires_at)}}.dump()
            << "\n";
      else
        out << code->code << "\n";
      return 0;
    }
    std::string key = (*person)["key"];
    Json& people = (*doc)["people"];
    people.erase(std::remove_if(people.begin(), people.end(),
                                [&](const Json& p) { return p["key"] == key; }),
                 people.end());
    for (auto& w : (*doc)["workspaces"]) {
      auto drop = [&](Json& list, auto pred) {
        list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
      };
      drop(w["members"], [&](const Json& m) { return m["person"] == key; });
      drop(w["favorites"], [&](const Json& f) { return f == key; });
      drop(w["user_working_hours"], [&](const Json& u) { return u["person"] == key; });
    }
    return save(*doc);
  }
  // add-person
  std::map<std::string, std::string> fields;
  for (size_t i = 0; i < rest.size(); ++i) {
    static const std::vector<std::string> kFlags = {
        "--email", "--name", "--zone", "--country", "--region", "--join-date", "--birthday"};
    if (std::find(kFlags.begin(), kFlags.end(), rest[i]) == kFlags.end())
      return bad("add-person: unknown flag " + rest[i]);
    if (i + 1 >= rest.size()) return bad(rest[i] + " needs a value");
    fields[rest[i]] = rest[i + 1];
    ++i;
  }
  for (const char* required : {"--email", "--name", "--zone"})
    if (fields[required].empty())
      return bad(std::string("add-person: ") + required + " is required");
  const std::string& email = fields["--email"];
  if (email.find('@') == std::string::npos)
    return bad("--email: \"" + email + "\" is not an email address");
  if (find_person(*doc, email))
    return bad("--email: \"" + email + "\" is already a person's email");
  if (!is_known_zone(fields["--zone"]))
    return bad("--zone: unknown zone \"" + fields["--zone"] + "\"");
  if (!fields["--join-date"].empty() && !parse_day(fields["--join-date"]))
    return bad("--join-date: \"" + fields["--join-date"] + "\" is not a date (YYYY-MM-DD)");
  AccountId next = 1;
  for (const auto& p : (*doc)["people"])
    if (p.contains("account_id")) next = std::max(next, p["account_id"].get<AccountId>() + 1);
  Json person;
  person["key"] = lower(email);
  person["account_id"] = next;
  person["username"] = email.substr(0, email.find('@'));
  person["email"] = email;
  person["display_name"] = fields["--name"];
  person["timezone"] = fields["--zone"];
  person["country"] = fields["--country"];
  if (!fields["--region"].empty()) person["admin1code"] = fields["--region"];
  if (!fields["--join-date"].empty()) person["join_date"] = fields["--join-date"];
  if (!fields["--birthday"].empty()) person["birthday"] = fields["--birthday"];
  (*doc)["people"].push_back(person);
  if (int status = save(*doc); status != 0) return status;
  out << "added " << email << " (account " << next << ")\n";
  return 0;
}

}  // namespace quorlan::service
