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

// Runs a task on the main loop; may run it at once when called there.
using PostTask = std::function<void(std::function<void()>)>;

// A one-shot answer to one bridge call. Copies share the call: the first
// resolve, reject or settle wins, later ones are ignored. Any thread may answer;
// the answer is delivered on the main loop. A call dropped without an answer is
// rejected, so the page's promise always settles.
class Reply {
 public:
  // What the page receives: a JSON value, or an Error ({code, message}).
  using Deliver = std::function<void(Result<nlohmann::json>)>;
  Reply(Deliver deliver, PostTask post);

  void resolve(nlohmann::json value = nullptr) const;
  void reject(Error error) const;
  // Resolves with the value of a successful answer, rejects with its error otherwise.
  void settle(Result<nlohmann::json> answer) const;
  // Resolves with null when `status` is ok, rejects with its error otherwise.
  void settle(const Status& status) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The text a rejection carries to the page: {"code": ..., "message": ...} as JSON.
std::string rejection_text(const Error& error);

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
  // The ops this plugin answers, each "name.something". The bridge answers any
  // other op of this prefix as not available without calling the plugin.
  virtual std::vector<std::string> ops() const = 0;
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
  // Whether the table grants native commands by name ("command.<name>").
  bool names_commands() const;
  const std::set<std::string, std::less<>>& ops() const { return ops_; }

 private:
  std::string window_;
  std::set<std::string, std::less<>> ops_;
};

// Who sent a call: the window's label and the address of the page in it.
struct Sender {
  std::string_view window;
  std::string_view page_url;
};

class Bridge {
 public:
  // The plugin must outlive the bridge; names are unique.
  Status add_plugin(Plugin& plugin);
  void set_permissions(std::vector<PermissionTable> tables);
  // Origins ("quorlan://app") whose pages may call; calls from any other page,
  // or from every page while none is set, are refused before anything else.
  void set_trusted_origins(std::vector<std::string> origins);

  // `message` is the JSON text the page posted.
  void dispatch(const Sender& sender, std::string_view message, Reply reply) const;
  void dispatch(const Sender& sender, const nlohmann::json& message, Reply reply) const;

 private:
  bool refuse_foreign(const Sender& sender, const Reply& reply) const;

  struct Registered {
    Plugin* plugin;
    std::set<std::string, std::less<>> ops;
  };
  std::map<std::string, Registered, std::less<>> plugins_;
  std::vector<PermissionTable> permissions_;
  std::vector<std::string> trusted_origins_;
};

// Core plugins every shell has.

// "window.*" acting on the calling window: is_visible, show, hide, set_focus, center.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::vector<std::string> ops() const override {
    return {"window.is_visible", "window.show", "window.hide", "window.set_focus", "window.center"};
  }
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
  // The running shell (main thread only); null where no shell is attached, as in unit tests.
  Shell* shell = nullptr;
};
// Returns true when it handled the command (and answers through the reply).
using CommandHandler = std::function<bool(CommandRequest&)>;

class CommandPlugin final : public Plugin {
 public:
  explicit CommandPlugin(CommandHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "command"; }
  std::vector<std::string> ops() const override { return {"command.invoke"}; }
  void attach(PluginHost& host) override { host_ = &host; }
  void detach() override { host_ = nullptr; }
  void handle(const Call& call, Reply reply) override;

 private:
  CommandHandler handler_;
  PluginHost* host_ = nullptr;
};

// A name from the page as a message shows it: at most 128 characters.
std::string shown_name(const std::string& name);

std::string not_available_message(std::string_view op);
// The rejection of an op the bridge or a plugin does not offer.
Error not_available(std::string_view op);
// The rejection of every call from a page that is not the app's own.
std::string foreign_page_message(std::string_view page_url);

}  // namespace quorlan::shell
