// The bridge between the page and the host. The page posts {op, args}; the
// bridge checks `op` against the calling window's permission table before
// anything else, then hands the call to the plugin named by the op's prefix
// ("opener.open_url" -> plugin "opener"). Plugins answer through a Reply, at
// once or later from another thread; the answer is delivered on the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quorlan::shell {

class Shell;

// What the page receives: a JSON value, or a rejection with a message.
struct Outcome {
  bool ok = true;
  nlohmann::json value;
  std::string error;
};

// Runs a task on the main loop; may run it at once when called there.
using PostTask = std::function<void(std::function<void()>)>;

// A one-shot answer to one bridge call. Copies share the call: the first
// resolve or reject wins, later ones are ignored. Any thread may answer; the
// outcome is delivered on the main loop. A call dropped without an answer is
// rejected, so the page's promise always settles.
class Reply {
 public:
  using Deliver = std::function<void(Outcome)>;
  Reply(Deliver deliver, PostTask post);

  void resolve(nlohmann::json value = nullptr) const;
  void reject(std::string message) const;
  bool answered() const;

 private:
  struct State;
  void settle(Outcome outcome) const;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string window;   // label of the calling window
  std::string op;       // "prefix.name"
  nlohmann::json args;  // always an object
};

// What a plugin may use of the running shell.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual Shell& shell() = 0;                         // main thread only
  virtual void post(std::function<void()> task) = 0;  // any thread
  // Sends an event to every page: window.__quorlanDispatch?.(name, payload). Any thread.
  virtual void emit(std::string name, nlohmann::json payload) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop; the process then relaunches itself and exits 0.
  virtual void restart() = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The op prefix this plugin serves: lower-case letters, digits, '_'.
  virtual std::string_view name() const = 0;
  // Scripts inserted at document start into every page.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Once, on the main loop, before any page is loaded.
  virtual void attach(PluginHost& /*host*/) {}
  // Once, when the event loop has ended and before the host goes away; work
  // still running on other threads must not use the host after this.
  virtual void detach() {}
  // On the main loop. Answer through `reply`, now or later (any thread).
  virtual void handle(const Call& call, Reply reply) = 0;
};

bool is_valid_plugin_name(std::string_view name);

// The operations the page in one window may call.
class PermissionTable {
 public:
  PermissionTable(std::string window, std::vector<std::string> ops);
  const std::string& window() const { return window_; }
  bool allows(std::string_view op) const;
  const std::set<std::string, std::less<>>& ops() const { return ops_; }

 private:
  std::string window_;
  std::set<std::string, std::less<>> ops_;
};

class Bridge {
 public:
  // The plugin must outlive the bridge; names are unique.
  Status add_plugin(Plugin& plugin);
  void set_permissions(std::vector<PermissionTable> tables);

  // `message` is the JSON text the page posted.
  void dispatch(std::string_view window, std::string_view message, Reply reply) const;
  void dispatch(std::string_view window, const nlohmann::json& message, Reply reply) const;

 private:
  std::map<std::string, Plugin*, std::less<>> plugins_;
  std::vector<PermissionTable> permissions_;
};

// Core plugins every shell has.

// "window.*" acting on the calling window: is_visible, show, hide, set_focus, center.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  void attach(PluginHost& host) override { host_ = &host; }
  void handle(const Call& call, Reply reply) override;

 private:
  PluginHost* host_ = nullptr;
};

// The command channel: "command.invoke" with {command, args}.
struct CommandRequest {
  std::string name;
  nlohmann::json args;
  Reply reply;
};
// Returns true when it handled the command (and answers through the reply).
using CommandHandler = std::function<bool(CommandRequest&)>;

class CommandPlugin final : public Plugin {
 public:
  explicit CommandPlugin(CommandHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "command"; }
  void handle(const Call& call, Reply reply) override;

 private:
  CommandHandler handler_;
};

std::string not_available_message(std::string_view op);

}  // namespace quorlan::shell
