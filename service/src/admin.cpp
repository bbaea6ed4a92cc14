/*
 * Runs one admin command against the store and returns its exit status: 2 for bad usage, 1 for
 * other failures. run_admin takes out the global options, finds the command in the table, has
 * parse() check the remaining arguments, and then opens the store. A command with an on_store
 * handler gets the store itself. The others work on the team as a JSON document, through read_team
 * when the store is opened read-only and through run_on_team's transaction otherwise.
 */
#include "admin.h"

#include <algorithm>
#include <sstream>

#include "admin_commands.h"
#include "config_file.h"
#include "store.h"

namespace quorlan::service {
namespace admin {
namespace {

// Kept by hand apart from the table in commands(), so a command or flag changed there needs its
// text changed here too.
const char* kUsage = R"(Usage: quorlan-service admin [--data FILE | --config FILE] [--json] COMMAND

  --data FILE                the store (default $XDG_DATA_HOME/quorlan-service/quorlan.db)
  --config FILE              the service's config file: its "data" names the store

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
  backup FILE                copy the store, while the service runs, to FILE and its
                             server key to FILE.key (both readable by this user only);
                             to restore, stop the service and put both files back
  holidays --years Y[-Z] [--file F]
                             replace the holidays of those years with the ones in
                             the holiday data F (default: the one the service reads,
                             PREFIX/share/quorlan-service/holidays.json beside it)
)";

// A bare "--" and single-dash words such as "-x" are not flags, so parse() takes them as operands.
bool is_flag(const std::string& arg) { return arg.size() > 2 && arg.rfind("--", 0) == 0; }

// The one parser every command's arguments go through: flags from the
// command's syntax take the next argument as their value; the rest are operands.
int parse(const Command& command, const std::vector<std::string>& args, Call& call) {
  const Syntax& syntax = command.syntax;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_flag(arg)) {
      // Operands beyond the named ones pass only when syntax.more is set: set-favourites names
      // WORKSPACE and then takes further addresses.
      if (call.operands.size() >= syntax.operands.size() && !syntax.more)
        return call.bad(call.command + ": unexpected argument \"" + arg + "\"");
      call.operands.push_back(arg);
      continue;
    }
    if (std::find_if(syntax.flags.begin(), syntax.flags.end(),
                     [&](const char* f) { return arg == f; }) == syntax.flags.end())
      return call.bad(call.command + ": unknown argument \"" + arg + "\"");
    if (i + 1 >= args.size()) return call.bad(arg + " needs a value");
    // The next argument is taken whatever it looks like, so "--name --zone" makes "--zone" the
    // name. A repeated flag keeps its last value.
    call.flags[arg] = args[++i];
  }
  // The message names the first missing operand: "add-member team" fills one of two, so
  // operands[1] gives "add-member needs an EMAIL".
  if (call.operands.size() < syntax.operands.size()) {
    std::string name = syntax.operands[call.operands.size()];
    bool vowel = std::string("AEIOU").find(name[0]) != std::string::npos;
    return call.bad(call.command + " needs " + (vowel ? "an " : "a ") + name);
  }
  // An empty value counts as missing, since flag() returns the same empty string for both.
  for (const char* flag : syntax.required)
    if (call.flag(flag).empty()) return call.bad(call.command + ": " + flag + " is required");
  return 0;
}

using F = std::vector<const char*>;
// commands() copies this list when its table is first built, so commands() must not be called from
// a static initialiser that may run before this one.
const F kPersonFlags = {"--email",  "--name",      "--zone",    "--country",
                        "--region", "--join-date", "--birthday"};

}  // namespace

// A caller that must tell an absent flag from an empty one has to look in flags itself.
std::string Call::flag(const char* name) const {
  auto it = flags.find(name);
  return it == flags.end() ? std::string() : it->second;
}

// Returns the usage status, so that a caller can report and leave in one statement.
int Call::bad(const std::string& message) const {
  err << "quorlan-service admin: " << message << "\n";
  return 2;
}

// As bad(), but with status 1, for a sound command that could not be carried out.
int Call::failed(const std::string& message) const {
  err << "quorlan-service admin: " << message << "\n";
  return 1;
}

// Each row gives the name, the syntax (operands, more, flags, required flags), then an on_store or
// an on_team handler, and last whether the command only reads. Set that last field only for an
// on_team handler that neither changes the document nor needs a new account id, because read_team
// supports neither.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"people", {}, nullptr, people, true},
      {"add-person",
       {{}, false, kPersonFlags, {"--email", "--name", "--zone"}},
       nullptr,
       add_person},
      {"set-person", {{"EMAIL"}, false, kPersonFlags, {}}, nullptr, set_person},
      {"remove-person", {{"EMAIL"}, false, {}, {}}, nullptr, remove_person},
      {"workspaces", {}, nullptr, workspaces, true},
      {"add-workspace", {{"ID"}, false, {"--name"}, {"--name"}}, nullptr, add_workspace},
      {"remove-workspace", {{"ID"}, false, {}, {}}, nullptr, remove_workspace},
      {"members", {{"WORKSPACE"}, false, {}, {}}, nullptr, members, true},
      {"add-member", {{"WORKSPACE", "EMAIL"}, false, {"--id"}, {}}, nullptr, add_member},
      {"remove-member", {{"WORKSPACE", "EMAIL"}, false, {}, {}}, nullptr, remove_member},
      {"set-favourites", {{"WORKSPACE"}, true, {}, {}}, nullptr, set_favourites},
      {"set-hours",
       {{"WORKSPACE", "HOURS"}, false, {"--person", "--zone"}, {}},
       nullptr,
       set_hours},
      {"issue-code", {{"EMAIL"}, false, {}, {}}, issue_code},
      {"sign-in-link", {{"EMAIL"}, false, {"--origin", "--next"}, {}}, sign_in_link},
      {"import", {{"FILE"}, false, {}, {}}, import_team},
      {"export", {}, nullptr, export_team, true},
      {"backup", {{"FILE"}, false, {}, {}}, backup},
      {"holidays", {{}, false, {"--years", "--file"}, {"--years"}}, holidays},
  };
  return table;
}

namespace {

// Runs a team command inside one transaction, so that two commands at once
// both land; its output waits until the change is written.
int run_on_team(const Command& command, Call& call, Store& store) {
  // Carries the handler's exit status out of the callback, which can itself return only a Status.
  int status = 0;
  std::ostringstream pending;
  // Only the normal output is held back; errors go straight to the caller's stream.
  Call inner{call.command, call.operands, call.flags, call.json, pending, call.err};
  Status written =
      store.update_team([&](Json& team, const std::function<std::int64_t()>& new_account) {
        TeamDocument doc(team);
        status = command.on_team(inner, doc, new_account);
        if (status != 0) return Status(make_error(ErrorCode::cancelled, "the command failed"));
        return Status();
      });
  // Checked before the write result, so the placeholder error returned from the callback is never
  // printed.
  if (status != 0) return status;
  if (!written) {
    call.err << "quorlan-service admin: " << written.error().message << "\n";
    // A team refused as invalid_argument counts as bad usage; other write errors are failures.
    return written.error().code == ErrorCode::invalid_argument ? 2 : 1;
  }
  call.out << pending.str();
  return 0;
}

// Runs a reading team command on the team as stored, outside any transaction.
int read_team(const Command& command, Call& call, Store& store) {
  auto team = store.export_team();
  if (!team) return call.failed(team.error().message);
  // The document wraps this local copy, so a change made to it would not reach the store.
  TeamDocument doc(*team);
  // The account callback is a stub that gives 0 each time; no real id is reserved.
  return command.on_team(call, doc, [] { return std::int64_t{0}; });
}

}  // namespace
}  // namespace admin

int run_admin(const std::vector<std::string>& args_in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args;
  std::string data, config;
  bool json = false;
  // Global options are recognised before or after the command, so no command can have a flag, or a
  // flag value, spelled exactly "--json". A trailing "--data" without a value falls through to
  // args, and "people --data" then fails in parse() as an unknown argument.
  for (size_t i = 0; i < args_in.size(); ++i) {
    if (args_in[i] == "--data" && i + 1 < args_in.size()) {
      data = args_in[++i];
    } else if (args_in[i].rfind("--data=", 0) == 0) {
      // 7 is the length of "--data=", so "--data=/srv/a.db" gives "/srv/a.db".
      data = args_in[i].substr(7);
    } else if (args_in[i] == "--config" && i + 1 < args_in.size()) {
      config = args_in[++i];
    } else if (args_in[i].rfind("--config=", 0) == 0) {
      config = args_in[i].substr(9);
    } else if (args_in[i] == "--json") {
      json = true;
    } else {
      args.push_back(args_in[i]);
    }
  }
  // Help is answered only in first place; after a command, "--help" goes to parse() as one of its
  // flags.
  if (args.empty() || args[0] == "--help") {
    (args.empty() ? err : out) << admin::kUsage;
    return args.empty() ? 2 : 0;
  }
  admin::Call call{args[0], {}, {}, json, out, err};
  const auto& table = admin::commands();
  auto command = std::find_if(table.begin(), table.end(),
                              [&](const admin::Command& c) { return call.command == c.name; });
  if (command == table.end()) return call.bad("unknown command \"" + call.command + "\"");
  // Arguments are checked before the store is opened, so a mistyped command never touches it.
  if (int status = admin::parse(*command, {args.begin() + 1, args.end()}, call); status != 0)
    return status;

  // --data wins: with it given, the config file is not even read. If neither yields a path, the
  // default one is used.
  if (data.empty() && !config.empty()) {
    auto entries = read_config_file(config);
    if (!entries) return call.bad(entries.error().message);
    data = config_value(*entries, "data");
  }
  const std::string path = data.empty() ? Store::default_path() : data;
  // A store this process may not write (a copy on a read-only mount, say)
  // still answers the commands that only read.
  const bool read_only = command->reads_only && Store::read_only_reason(path).has_value();
  // A command that changes data asks for write access even when the path is not writable, and so
  // reports the error from opening it.
  auto store = Store::open(path, read_only ? Store::Access::read_only : Store::Access::read_write);
  if (!store) return call.failed(store.error().message);
  // These handlers get no transaction from here.
  if (command->on_store) return command->on_store(call, **store);
  // On a writable store, reading commands such as people go through run_on_team as well.
  if (read_only) return admin::read_team(*command, call, **store);
  return admin::run_on_team(*command, call, **store);
}

}  // namespace quorlan::service
