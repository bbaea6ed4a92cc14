/*
 * Decides whether a message from a page may reach a plugin, and hands it over if so. The text form
 * of dispatch checks the page's origin and the nesting depth, parses the JSON and passes the
 * result to the second form. That one checks the message's shape, the window's permission table
 * and any per-command grants before it looks up the plugin. Each failed check rejects the reply
 * and stops there. Plugins, permission tables and trusted origins have to be set beforehand: with
 * no table for a window, its calls are refused.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "shell/navigation.h"
#include "shell/shell.h"

namespace quorlan::shell {

// Op and plugin names, the permission table and the messages of refusals.

namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// "prefix.name" with one or more dots; each segment non-empty.
bool is_valid_op(std::string_view op) {
  if (op.empty() || op.size() > 128) return false;
  bool has_dot = false;
  // Starting as if a dot came before makes a leading dot count as an empty segment. ".a" and
  // "a..b" fail in the loop, "a." fails at the final test.
  char prev = '.';
  for (char c : op) {
    if (c == '.') {
      if (prev == '.') return false;
      has_dot = true;
    } else if (!is_name_char(c)) {
      return false;
    }
    prev = c;
  }
  return has_dot && prev != '.';
}

// Nesting depth of JSON text, counted without parsing it; strings are skipped.
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

constexpr std::size_t kMaxDepth = 64;

Error malformed(const std::string& why) {
  return make_error(ErrorCode::invalid_argument, "Malformed bridge message: " + why);
}

}  // namespace

std::string shown_name(const std::string& name) {
  return name.size() <= 128 ? name : name.substr(0, 128) + "...";
}

bool is_valid_plugin_name(std::string_view name) {
  // No dot is allowed in a plugin name, so the first dot of an op marks where the plugin's name
  // ends.
  if (name.empty() || name.size() > 64 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::string not_available_message(std::string_view op) {
  return "Operation \"" + std::string(op) + "\" is not available";
}

Error not_available(std::string_view op) {
  return make_error(ErrorCode::not_found, not_available_message(op));
}

std::string foreign_page_message(std::string_view page_url) {
  const auto origin = url_origin(page_url);
  // Shows just the origin when the address has one, otherwise at most its first 128 characters, so
  // a long address cannot swell the message.
  std::string shown = origin ? *origin : std::string(page_url.substr(0, 128));
  if (!origin && page_url.size() > 128) shown += "...";
  return "Bridge call refused: the page \"" + shown +
         "\" is not the app's own page, and only that page may call the host";
}

PermissionTable::PermissionTable(std::string window, std::vector<std::string> ops)
    : window_(std::move(window)), ops_(ops.begin(), ops.end()) {}

bool PermissionTable::allows(std::string_view op) const { return ops_.find(op) != ops_.end(); }

bool PermissionTable::names_commands() const {
  for (const auto& op : ops_) {
    // "command.invoke" only opens the channel and names no command, so a table holding it alone
    // does not switch on per-command checks.
    if (op.starts_with("command.") && op != "command.invoke") return true;
  }
  return false;
}

// The gate: every call is checked here before a plugin sees it.

Status Bridge::add_plugin(Plugin& plugin) {
  const std::string_view name = plugin.name();
  if (!is_valid_plugin_name(name)) {
    return make_error("invalid plugin name \"" + std::string(name) + "\"");
  }
  if (plugins_.count(name) != 0) {
    return make_error("plugin \"" + std::string(name) + "\" registered twice");
  }
  // Filled aside and stored only after every op has passed, so a refused plugin leaves nothing
  // registered.
  Registered registered{&plugin, {}};
  // The dot belongs to the prefix: without it a plugin "win" could claim "window.show".
  const std::string prefix = std::string(name) + ".";
  for (auto& op : plugin.ops()) {
    if (!op.starts_with(prefix) || !is_valid_op(op)) {
      return make_error("plugin \"" + std::string(name) + "\" declares the op \"" + op +
                        "\", which is not one of its own");
    }
    registered.ops.insert(std::move(op));
  }
  plugins_.emplace(std::string(name), std::move(registered));
  return {};
}

void Bridge::set_permissions(std::vector<PermissionTable> tables) {
  permissions_ = std::move(tables);
}

void Bridge::set_trusted_origins(std::vector<std::string> origins) {
  trusted_origins_ = std::move(origins);
}

// True means the reply has already been rejected and the caller must return at once.
bool Bridge::refuse_foreign(const Sender& sender, const Reply& reply) const {
  if (has_trusted_origin(sender.page_url, trusted_origins_)) return false;
  reply.reject(make_error(ErrorCode::refused, foreign_page_message(sender.page_url)));
  return true;
}

void Bridge::dispatch(const Sender& sender, std::string_view message, Reply reply) const {
  // Nothing of a foreign page's message is read, not even its JSON.
  if (refuse_foreign(sender, reply)) return;
  // Deeper values would be copied and freed recursively; no call needs them.
  if (json_depth(message) > kMaxDepth) {
    reply.reject(malformed("nested more than 64 levels deep"));
    return;
  }
  // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
  // use.
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    reply.reject(malformed("not JSON"));
    return;
  }
  dispatch(sender, parsed, std::move(reply));
}

void Bridge::dispatch(const Sender& sender, const nlohmann::json& message, Reply reply) const {
  // Repeated because this overload is public and can be called without passing through the text
  // form.
  if (refuse_foreign(sender, reply)) return;
  const std::string_view window = sender.window;
  if (!message.is_object()) {
    reply.reject(malformed("expected an object {op, args}"));
    return;
  }
  const auto op_it = message.find("op");
  if (op_it == message.end() || !op_it->is_string()) {
    reply.reject(malformed("\"op\" must be a text"));
    return;
  }
  const std::string& op = op_it->get_ref<const std::string&>();
  if (!is_valid_op(op)) {
    reply.reject(malformed("\"op\" is not an operation name"));
    return;
  }

  // The permission table is the gate: nothing else runs for a refused op.
  const PermissionTable* table = nullptr;
  for (const auto& t : permissions_) {
    // The loop runs on after a match, so if several tables name the same window the last one
    // applies.
    if (t.window() == window) table = &t;
  }
  if (table == nullptr || !table->allows(op)) {
    reply.reject(make_error(
        ErrorCode::refused,
        "Operation \"" + op + "\" is not allowed in window \"" + std::string(window) + "\""));
    return;
  }

  // A missing or null "args" becomes an empty object, so plugins can look up keys without checking
  // the type first.
  nlohmann::json args = nlohmann::json::object();
  if (const auto args_it = message.find("args"); args_it != message.end() && !args_it->is_null()) {
    if (!args_it->is_object()) {
      reply.reject(malformed("\"args\" of \"" + op + "\" must be an object"));
      return;
    }
    args = *args_it;
  }

  // Native commands are granted by name once a table names any ("command.<name>"):
  // such a table allows only the commands it names through "command.invoke".
  if (op == "command.invoke" && table->names_commands()) {
    const auto command = args.find("command");
    const std::string* name =
        command != args.end() ? command->get_ptr<const std::string*>() : nullptr;
    // "invoke" is refused by name because "command.invoke" is in the table as the channel itself
    // and would pass as a grant. With "command.invoke" and "command.save" in the table, "save"
    // passes while "load" and "invoke" are refused.
    if (name != nullptr && (*name == "invoke" || !table->allows("command." + *name))) {
      reply.reject(make_error(ErrorCode::refused, "Command \"" + shown_name(*name) +
                                                      "\" is not allowed in window \"" +
                                                      std::string(window) + "\""));
      return;
    }
  }

  // is_valid_op has ensured a dot, so the search succeeds: "opener.open_url" gives "opener".
  const auto dot = op.find('.');
  const auto plugin = plugins_.find(std::string_view(op).substr(0, dot));
  if (plugin == plugins_.end() || plugin->second.ops.count(op) == 0) {
    reply.reject(not_available(op));
    return;
  }
  // Lives only until handle returns, so a plugin that answers later must copy what it needs from
  // it.
  Call call{std::string(window), op, std::move(args)};
  try {
    // The plugin gets a copy of the reply, leaving this one usable in the handlers below. If the
    // plugin answered before throwing, the first answer stands.
    plugin->second.plugin->handle(call, reply);
  } catch (const std::exception& e) {
    reply.reject(make_error("Operation \"" + op + "\" failed: " + e.what()));
  } catch (...) {
    reply.reject(make_error("Operation \"" + op + "\" failed"));
  }
}

}  // namespace quorlan::shell
