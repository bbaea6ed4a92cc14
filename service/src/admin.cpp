#include "admin.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "auth.h"
#include "holiday_data.h"
#include "options.h"
#include "releases.h"
#include "store.h"
#include "web_auth.h"

namespace quorlan::service {
namespace {

const char* kUsage = R"(Usage: quorlan-service admin [--data FILE] [--json] COMMAND

  people                     list the people
  add-person --email E --name N --zone Z [--country C] [--region R]
             [--join-date YYYY-MM-DD] [--birthday MM-DD]
  set-person EMAIL [--email E] [--name N] [--zone Z] [--country C] [--region R]
             [--join-date YYYY-MM-DD] [--birthday MM-DD]
  remove-person EMAIL
  workspaces                 list the workspaces
  add-workspace ID --name N
  remove-workspace ID
  members WORKSPACE          list a workspace's members
  add-member WORKSPACE EMAIL [--id ID]
  remove-member WORKSPACE EMAIL
  set-favourites WORKSPACE [EMAIL...]
  set-hours WORKSPACE (--person EMAIL | --zone Z) HOURS
                             HOURS: "mon-fri 09:00-17:00" (terms joined by ";", several
                             ranges per term), a JSON object, or "none" to remove them
  issue-code EMAIL           print a one-time approval code for the person (it
                             replaces the person's live code)
  sign-in-link EMAIL [--origin URL] [--next PATH]
                             print a one-time link that signs a browser in to the
                             website as the person (15 minutes; default origin: the
                             one the service last started with)
  import FILE                replace the team with a document in the seed's shape
                             (people keep the accounts of stored people with their
                             email address; account ids are never reused)
  export                     print the team in the seed's shape
  holidays --years Y[-Z] [--file F]
                             replace the holidays of those years with the ones in
                             the holiday data (default: the file made with this build)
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

const char* const kDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

std::optional<int> day_index(const std::string& word) {
  for (int i = 0; i < 7; ++i)
    if (word.size() >= 3 && std::string(kDayNames[i]).rfind(word, 0) == 0) return i;
  return std::nullopt;
}

bool is_time(const std::string& t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (t[i] < '0' || t[i] > '9') return false;
  int h = std::stoi(t.substr(0, 2)), m = std::stoi(t.substr(3));
  return m < 60 && (h < 24 || (h == 24 && m == 0));
}

std::vector<std::string> words(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text + sep) {
    if (c == sep || (sep == ' ' && c == '\t')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Working hours from "mon-fri 09:00-17:00; sat 10:00-12:00", a JSON object, or
// "none" (null: the hours are removed).
std::variant<Json, BadInput> parse_hours(const std::string& text) {
  auto fail = [&](const std::string& what) {
    return BadInput{"--hours: \"" + text + "\": " + what};
  };
  if (text == "none") return Json();
  if (!text.empty() && text.front() == '{') {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    for (const auto& [day, list] : j.items()) {
      if (std::find(std::begin(kDayNames), std::end(kDayNames), day) == std::end(kDayNames))
        return fail("\"" + day + "\" is not a day name");
      if (!list.is_array()) return fail(day + " needs a list of {start, end}");
      for (const auto& iv : list)
        if (!iv.is_object() || !iv.contains("start") || !iv.contains("end") ||
            !iv["start"].is_string() || !iv["end"].is_string() ||
            !is_time(iv["start"].get<std::string>()) || !is_time(iv["end"].get<std::string>()))
          return fail(day + " needs intervals {\"start\": \"HH:MM\", \"end\": \"HH:MM\"}");
    }
    return j;
  }
  Json out = Json::object();
  auto terms = words(text, ';');
  if (terms.empty()) return fail("no days and times");
  for (const auto& term : terms) {
    auto parts = words(term, ' ');
    if (parts.size() < 2)
      return fail("\"" + term + "\" needs days and times (mon-fri 09:00-17:00)");
    auto dash = parts[0].find('-');
    auto first = day_index(parts[0].substr(0, dash));
    auto last = dash == std::string::npos ? first : day_index(parts[0].substr(dash + 1));
    if (!first || !last || *last < *first)
      return fail("\"" + parts[0] + "\" is not a day or a range of days (mon-fri)");
    Json intervals = Json::array();
    for (size_t i = 1; i < parts.size(); ++i) {
      auto d = parts[i].find('-');
      std::string start = parts[i].substr(0, d),
                  end = d == std::string::npos ? "" : parts[i].substr(d + 1);
      for (const auto& t : {start, end})
        if (!is_time(t)) return fail("\"" + t + "\" is not a time (HH:MM)");
      intervals.push_back({{"start", start}, {"end", end}});
    }
    for (int day = *first; day <= *last; ++day) {
      Json& list = out[kDayNames[day]];
      if (list.is_null()) list = Json::array();
      for (const auto& iv : intervals) list.push_back(iv);
    }
  }
  return out;
}

// The workspace by the id as written on the command line.
Json* find_workspace(Json& doc, const std::string& id) {
  for (auto& w : doc["workspaces"])
    if ((w["workspace_id"].is_string() ? w["workspace_id"].get<std::string>()
                                       : w["workspace_id"].dump()) == id)
      return &w;
  return nullptr;
}

Json id_value(const std::string& id) {
  if (!id.empty() && id.size() < 16 && id.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(id);
  return id;
}

std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// Flags with one value each; an error names a flag that is not allowed or lacks its value.
std::variant<std::map<std::string, std::string>, BadInput> flag_values(
    const std::string& command, const std::vector<std::string>& args,
    const std::vector<std::string>& allowed) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::find(allowed.begin(), allowed.end(), args[i]) == allowed.end())
      return BadInput{command + ": unknown argument \"" + args[i] + "\""};
    if (i + 1 >= args.size()) return BadInput{args[i] + " needs a value"};
    out[args[i]] = args[i + 1];
    ++i;
  }
  return out;
}

int team_command(const std::string& command, const std::vector<std::string>& rest, bool json,
                 Json* doc, const std::function<std::int64_t()>& new_account, std::ostream& out,
                 std::ostream& err);

// issue-code and sign-in-link: a one-time secret for a person's account.
int sign_in_command(Store& store, const std::string& command, const std::vector<std::string>& rest,
                    bool json, std::ostream& out, std::ostream& err) {
  auto bad = [&](const std::string& message) {
    err << "quorlan-service admin: " << message << "\n";
    return 2;
  };
  auto failed = [&](const std::string& message) {
    err << "quorlan-service admin: " << message << "\n";
    return 1;
  };
  if (rest.empty()) return bad(command + " needs an EMAIL");
  std::map<std::string, std::string> flags;
  if (command == "sign-in-link") {
    auto parsed = flag_values(command, {rest.begin() + 1, rest.end()}, {"--origin", "--next"});
    if (auto* b = std::get_if<BadInput>(&parsed)) return bad(b->message);
    flags = std::get<0>(parsed);
  } else if (rest.size() != 1) {
    return bad(command + " needs one EMAIL");
  }
  auto doc = store.export_team();
  if (!doc) return failed(doc.error().message);
  Json* person = find_person(*doc, rest[0]);
  if (!person) return bad("unknown person: email \"" + rest[0] + "\"");
  if (!person->contains("account_id"))
    return bad("person \"" + rest[0] + "\" has no account to sign in");
  AccountId account = (*person)["account_id"].get<AccountId>();
  auto now = std::chrono::system_clock::now();
  if (command == "issue-code") {
    auto code = issue_code_in(store, account, now, std::chrono::minutes(10), 10000);
    if (!code) return failed(code.error().message);
    if (json)
      out << Json{{"code", code->code}, {"expires_at", format_utc(code->expires_at)}}.dump()
          << "\n";
    else
      out << code->code << "\n";
    return 0;
  }
  std::string origin = flags["--origin"];
  if (origin.empty()) {
    auto stored = store.setting("public_origin");
    if (!stored) return failed(stored.error().message);
    if (!*stored)
      return bad(
          "sign-in-link: the service has not run on this store yet; give --origin "
          "https://HOST[:PORT]");
    origin = **stored;
  }
  if (origin.rfind("https://", 0) != 0 || origin.find_first_of(" \t\r\n?#") != std::string::npos)
    return bad("--origin: \"" + origin + "\" is not an https:// origin");
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string next = flags.count("--next") ? flags["--next"] : "/device-approval";
  if (!is_local_path(next)) return bad("--next: \"" + next + "\" is not a path on the site");
  auto link = issue_sign_in_link(store, account, next, now, WebSettings{}.link_ttl);
  if (!link) return failed(link.error().message);
  std::string url = sign_in_link_url(origin, link->token, next);
  if (json)
    out << Json{{"link", url}, {"expires_at", format_utc(link->expires_at)}}.dump() << "\n";
  else
    out << url << "\n";
  return 0;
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
  static const std::vector<std::string> kCommands = {
      "people",         "add-person",       "set-person", "remove-person", "issue-code",
      "sign-in-link",   "import",           "export",     "holidays",      "workspaces",
      "add-workspace",  "remove-workspace", "members",    "add-member",    "remove-member",
      "set-favourites", "set-hours"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return bad("unknown command \"" + command + "\"");

  auto store = Store::open(data.empty() ? Store::default_path() : data);
  if (!store) {
    err << "quorlan-service admin: " << store.error().message << "\n";
    return 1;
  }
  if (command == "holidays") {
    std::string years_text, file = default_holiday_file();
    for (size_t i = 0; i < rest.size(); ++i) {
      if ((rest[i] != "--years" && rest[i] != "--file") || i + 1 >= rest.size())
        return bad("holidays: " + (rest[i] == "--years" || rest[i] == "--file"
                                       ? rest[i] + " needs a value"
                                       : "unknown argument \"" + rest[i] + "\""));
      (rest[i] == "--years" ? years_text : file) = rest[i + 1];
      ++i;
    }
    if (years_text.empty()) return bad("holidays: --years is required (YYYY or YYYY-YYYY)");
    auto years = parse_years(years_text);
    if (!years) return bad("--years: \"" + years_text + "\": " + years.error().message);
    auto data = load_holiday_data(file);
    if (!data) return bad("--file: " + data.error().message);
    auto records = records_of_years(*data, *years);
    if (!records) return bad("--years: " + records.error().message);
    if (auto s = (*store)->import_holidays(*years, *records); !s) {
      err << "quorlan-service admin: " << s.error().message << "\n";
      return 1;
    }
    out << "imported " << records->size() << " holidays for " << years_text << "\n";
    return 0;
  }
  if (command == "issue-code" || command == "sign-in-link")
    return sign_in_command(**store, command, rest, json, out, err);
  if (command == "import") {
    if (rest.size() != 1) return bad("import needs one FILE");
    auto text = read_file(rest[0]);
    if (!text) return bad("import: " + text.error().message);
    auto notes = (*store)->import_team(*text);
    if (!notes) return bad(rest[0] + ": " + notes.error().message);
    for (const auto& line : *notes) out << line << "\n";
    return 0;
  }

  // Every team command reads and writes the team in one transaction, so two
  // commands at once both land. Output waits until the change is written.
  int status = 0;
  std::ostringstream pending;
  Status written = (*store)->update_team(
      [&](Json& team, const std::function<std::int64_t()>& new_account) -> Status {
        status = team_command(command, rest, json, &team, new_account, pending, err);
        if (status != 0) return make_error(ErrorCode::cancelled, "the command failed");
        return {};
      });
  if (status != 0) return status;
  if (!written) {
    err << "quorlan-service admin: " << written.error().message << "\n";
    return written.error().code == ErrorCode::invalid_argument ? 2 : 1;
  }
  out << pending.str();
  return 0;
}

namespace {

int team_command(const std::string& command, const std::vector<std::string>& rest, bool json,
                 Json* doc, const std::function<std::int64_t()>& new_account, std::ostream& out,
                 std::ostream& err) {
  auto bad = [&](const std::string& message) {
    err << "quorlan-service admin: " << message << "\n";
    return 2;
  };
  // The change is checked whole and written when the command returns 0.
  auto save = [](const Json&) { return 0; };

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
  if (command == "workspaces") {
    if (json) {
      Json list = Json::array();
      for (const auto& w : (*doc)["workspaces"])
        list.push_back({{"workspace_id", w["workspace_id"]},
                        {"workspace_name", w.value("workspace_name", "")},
                        {"members", w.value("members", Json::array()).size()}});
      out << list.dump(2) << "\n";
      return 0;
    }
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "MEMBERS"}};
    for (const auto& w : (*doc)["workspaces"])
      rows.push_back({id_text(w["workspace_id"]), w.value("workspace_name", ""),
                      std::to_string(w.value("members", Json::array()).size())});
    table(out, rows);
    return 0;
  }
  if (command == "add-workspace") {
    if (rest.empty()) return bad("add-workspace needs an ID");
    auto flags = flag_values(command, {rest.begin() + 1, rest.end()}, {"--name"});
    if (auto* b = std::get_if<BadInput>(&flags)) return bad(b->message);
    auto& f = std::get<0>(flags);
    if (f["--name"].empty()) return bad("add-workspace: --name is required");
    if (rest[0].empty() || rest[0].find_first_of("/?#% \t\r\n") != std::string::npos)
      return bad("ID: \"" + rest[0] + "\" is not a workspace id (no spaces, '/', '?', '#', '%')");
    if (find_workspace(*doc, rest[0])) return bad("ID: workspace \"" + rest[0] + "\" exists");
    (*doc)["workspaces"].push_back({{"workspace_id", id_value(rest[0])},
                                    {"workspace_name", f["--name"]},
                                    {"members", Json::array()},
                                    {"favorites", Json::array()},
                                    {"timezone_working_hours", Json::array()},
                                    {"user_working_hours", Json::array()}});
    return save(*doc);
  }
  if (command == "remove-workspace" || command == "members" || command == "add-member" ||
      command == "remove-member" || command == "set-favourites" || command == "set-hours") {
    if (rest.empty()) return bad(command + " needs a WORKSPACE");
    Json* ws = find_workspace(*doc, rest[0]);
    if (!ws) return bad("WORKSPACE: unknown workspace \"" + rest[0] + "\"");
    const std::vector<std::string> more(rest.begin() + 1, rest.end());
    auto key_of = [&](const std::string& email) -> std::optional<std::string> {
      Json* p = find_person(*doc, email);
      if (!p) return std::nullopt;
      return (*p)["key"].get<std::string>();
    };
    auto is_member = [&](const std::string& key) {
      for (const auto& m : (*ws)["members"])
        if (m["person"] == key) return true;
      return false;
    };
    if (command == "remove-workspace") {
      if (!more.empty()) return bad("remove-workspace takes only the ID");
      auto& list = (*doc)["workspaces"];
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& w) { return &w == ws; }),
                 list.end());
      return save(*doc);
    }
    if (command == "members") {
      std::map<std::string, const Json*> by_key;
      for (const auto& p : (*doc)["people"]) by_key[p["key"]] = &p;
      Json list = Json::array();
      std::vector<std::vector<std::string>> rows = {{"ID", "EMAIL", "NAME", "ZONE", "FAVOURITE"}};
      for (const auto& m : (*ws)["members"]) {
        const Json& p = *by_key[m["person"].get<std::string>()];
        bool favourite = false;
        for (const auto& f : ws->value("favorites", Json::array())) favourite |= f == m["person"];
        std::string name = p.value("display_name", "");
        if (name.empty()) name = p.value("name", "");
        list.push_back({{"id", m["id"]},
                        {"email", p.value("email", "")},
                        {"name", name},
                        {"timezone", p.value("timezone", "")},
                        {"favourite", favourite}});
        rows.push_back({id_text(m["id"]), p.value("email", ""), name, p.value("timezone", ""),
                        favourite ? "yes" : ""});
      }
      if (json)
        out << list.dump(2) << "\n";
      else
        table(out, rows);
      return 0;
    }
    if (command == "add-member") {
      if (more.empty()) return bad("add-member needs an EMAIL");
      auto key = key_of(more[0]);
      if (!key) return bad("EMAIL: unknown person \"" + more[0] + "\"");
      if (is_member(*key)) return bad("EMAIL: \"" + more[0] + "\" is already a member");
      auto flags = flag_values(command, {more.begin() + 1, more.end()}, {"--id"});
      if (auto* b = std::get_if<BadInput>(&flags)) return bad(b->message);
      auto& f = std::get<0>(flags);
      Json id;
      if (f.count("--id")) {
        id = id_value(f["--id"]);
      } else {
        long long next = 1;
        Json* p = find_person(*doc, more[0]);
        for (const auto& m : (*ws)["members"])
          if (m["id"].is_number_integer()) next = std::max(next, m["id"].get<long long>() + 1);
        id = p->contains("account_id") ? (*p)["account_id"] : Json(next);
      }
      for (const auto& m : (*ws)["members"])
        if (m["id"] == id) return bad("--id: \"" + id_text(id) + "\" is another member's id");
      (*ws)["members"].push_back({{"person", *key}, {"id", id}});
      return save(*doc);
    }
    if (command == "remove-member") {
      if (more.size() != 1) return bad("remove-member needs one EMAIL");
      auto key = key_of(more[0]);
      if (!key) return bad("EMAIL: unknown person \"" + more[0] + "\"");
      if (!is_member(*key)) return bad("EMAIL: \"" + more[0] + "\" is not a member");
      auto drop = [&](Json& list, auto pred) {
        list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
      };
      drop((*ws)["members"], [&](const Json& m) { return m["person"] == *key; });
      drop((*ws)["favorites"], [&](const Json& f) { return f == *key; });
      drop((*ws)["user_working_hours"], [&](const Json& u) { return u["person"] == *key; });
      return save(*doc);
    }
    if (command == "set-favourites") {
      Json favourites = Json::array();
      for (const auto& email : more) {
        auto key = key_of(email);
        if (!key) return bad("EMAIL: unknown person \"" + email + "\"");
        if (!is_member(*key)) return bad("EMAIL: \"" + email + "\" is not a member");
        if (std::find(favourites.begin(), favourites.end(), Json(*key)) == favourites.end())
          favourites.push_back(*key);
      }
      (*ws)["favorites"] = favourites;
      return save(*doc);
    }
    // set-hours
    if (more.size() != 3 || (more[0] != "--person" && more[0] != "--zone"))
      return bad("set-hours needs --person EMAIL or --zone ZONE, then the HOURS");
    auto hours = parse_hours(more[2]);
    if (auto* b = std::get_if<BadInput>(&hours)) return bad(b->message);
    Json& schedule = std::get<Json>(hours);
    if (more[0] == "--person") {
      auto key = key_of(more[1]);
      if (!key) return bad("--person: unknown person \"" + more[1] + "\"");
      if (!is_member(*key)) return bad("--person: \"" + more[1] + "\" is not a member");
      Json& list = (*ws)["user_working_hours"];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const Json& u) { return u["person"] == *key; }),
                 list.end());
      if (!schedule.is_null()) list.push_back({{"person", *key}, {"working_hours", schedule}});
    } else {
      if (!is_known_zone(more[1])) return bad("--zone: unknown zone \"" + more[1] + "\"");
      Json& list = (*ws)["timezone_working_hours"];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const Json& z) { return z["timezone"] == more[1]; }),
                 list.end());
      if (!schedule.is_null()) list.push_back({{"timezone", more[1]}, {"working_hours", schedule}});
    }
    return save(*doc);
  }
  if (command == "set-person") {
    if (rest.empty()) return bad("set-person needs an EMAIL");
    Json* person = find_person(*doc, rest[0]);
    if (!person) return bad("EMAIL: unknown person \"" + rest[0] + "\"");
    auto flags = flag_values(
        command, {rest.begin() + 1, rest.end()},
        {"--email", "--name", "--zone", "--country", "--region", "--join-date", "--birthday"});
    if (auto* b = std::get_if<BadInput>(&flags)) return bad(b->message);
    auto& f = std::get<0>(flags);
    if (f.empty()) return bad("set-person: nothing to change");
    if (f.count("--email")) {
      const std::string& email = f["--email"];
      if (email.find('@') == std::string::npos)
        return bad("--email: \"" + email + "\" is not an email address");
      if (Json* other = find_person(*doc, email); other && other != person)
        return bad("--email: \"" + email + "\" is already a person's email");
      (*person)["email"] = email;
    }
    if (f.count("--name")) {
      if (f["--name"].empty()) return bad("--name: the name must not be empty");
      (*person)["display_name"] = f["--name"];
    }
    if (f.count("--zone")) {
      if (!is_known_zone(f["--zone"])) return bad("--zone: unknown zone \"" + f["--zone"] + "\"");
      (*person)["timezone"] = f["--zone"];
    }
    if (f.count("--country")) (*person)["country"] = f["--country"];
    if (f.count("--region")) (*person)["admin1code"] = f["--region"];
    if (f.count("--join-date")) {
      if (!parse_day(f["--join-date"]))
        return bad("--join-date: \"" + f["--join-date"] + "\" is not a date (YYYY-MM-DD)");
      (*person)["join_date"] = f["--join-date"];
    }
    if (f.count("--birthday")) {
      const std::string& b = f["--birthday"];
      if (b.size() != 5 || b[2] != '-' || !parse_day("2000-" + b))
        return bad("--birthday: \"" + b + "\" is not a day of the year (MM-DD)");
      (*person)["birthday"] = b;
    }
    return save(*doc);
  }
  if (command == "remove-person") {
    if (rest.size() != 1) return bad(command + " needs one EMAIL");
    Json* person = find_person(*doc, rest[0]);
    if (!person) return bad("unknown person: email \"" + rest[0] + "\"");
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
  AccountId next = new_account();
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
  out << "added " << email << " (account " << next << ")\n";
  return save(*doc);
}

}  // namespace

}  // namespace quorlan::service
