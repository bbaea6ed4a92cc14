#pragma once
// The admin commands behind run_admin (admin.h): each is a small function
// given its arguments already parsed by the one shared parser, and either the
// store (commands that work on it directly) or the team document (commands that
// read or change the team in one transaction; their output is printed once the
// change is written).

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "store.h"
#include "team_document.h"

namespace quorlan::service::admin {

// What a command line allows after the command's name.
struct Syntax {
  std::vector<const char*> operands;  // names of the operands it needs, in order
  bool more = false;                  // whether further operands may follow
  std::vector<const char*> flags;     // flags taking one value each
  std::vector<const char*> required;  // flags that must be given a non-empty value
};

// One run of a command.
struct Call {
  std::string command;
  std::vector<std::string> operands;
  std::map<std::string, std::string> flags;
  bool json = false;
  std::ostream& out;
  std::ostream& err;

  bool has(const char* flag) const { return flags.count(flag) != 0; }
  // The flag's value, or "" when it was not given.
  std::string flag(const char* name) const;
  // Bad input: exit status 2.
  int bad(const std::string& message) const;
  // Anything else that went wrong: exit status 1.
  int failed(const std::string& message) const;
};

using StoreCommandFn = int(Call&, Store&);
using TeamCommandFn = int(Call&, TeamDocument&, const std::function<std::int64_t()>& new_account);

struct Command {
  const char* name;
  Syntax syntax;
  StoreCommandFn* on_store = nullptr;
  TeamCommandFn* on_team = nullptr;
};

// The table, in the order the usage lists them.
const std::vector<Command>& commands();

// Store commands.
StoreCommandFn holidays, import_team, issue_code, sign_in_link, backup;

// Team commands.
TeamCommandFn export_team, people, add_person, set_person, remove_person, workspaces, add_workspace,
    remove_workspace, members, add_member, remove_member, set_favourites, set_hours;

// Working hours from "mon-fri 09:00-17:00; sat 10:00-12:00", a JSON object, or
// "none" (null: the hours are removed); an error names the text and the fault.
Result<Json> parse_hours(const std::string& text);

// Prints rows as aligned columns.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows);

}  // namespace quorlan::service::admin
