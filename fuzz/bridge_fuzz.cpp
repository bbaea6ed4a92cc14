// Bridge message decoding and dispatch through the permission gate.
// Input: one byte choosing the calling window, then the message text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace qs = quorlan::shell;

namespace {

const qs::PermissionTable* table_for(std::string_view window);

// Serves its prefix; checks that the gate only lets permitted ops through and
// answers in every way a plugin may: at once, twice, or not at all.
class CheckingPlugin final : public qs::Plugin {
 public:
  explicit CheckingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void handle(const qs::Call& call, qs::Reply reply) override {
    const auto* table = table_for(call.window);
    if (table == nullptr || !table->allows(call.op) || !call.args.is_object()) std::abort();
    if (call.op.substr(0, call.op.find('.')) != name_) std::abort();
    switch (call.args.size() % 4) {
      case 0:
        reply.resolve(call.args);
        break;
      case 1:
        reply.reject("refused");
        reply.resolve(nullptr);
        break;
      case 2:
        break;  // dropped: the bridge rejects it
      default:
        throw std::runtime_error("plugin failure");
    }
  }

 private:
  std::string name_;
};

const std::vector<qs::PermissionTable>& tables() {
  static const std::vector<qs::PermissionTable> t = {
      {"main",
       {"opener.open_url", "updater.check", "updater.install", "command.invoke", "window.show"}},
      {"about", {"opener.open_url"}},
  };
  return t;
}

const qs::PermissionTable* table_for(std::string_view window) {
  for (const auto& t : tables())
    if (t.window() == window) return &t;
  return nullptr;
}

struct Fixture {
  CheckingPlugin opener{"opener"}, updater{"updater"};
  qs::WindowPlugin window;
  qs::CommandPlugin command{[](qs::CommandRequest& request) {
    if (request.name != "ping") return false;
    request.reply.resolve(request.args);
    return true;
  }};
  qs::Bridge bridge;

  Fixture() {
    for (qs::Plugin* p : {static_cast<qs::Plugin*>(&opener), static_cast<qs::Plugin*>(&updater),
                          static_cast<qs::Plugin*>(&window), static_cast<qs::Plugin*>(&command)})
      if (!bridge.add_plugin(*p)) std::abort();
    bridge.set_permissions(tables());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static const std::string_view windows[] = {"main", "about", "settings", ""};
  const std::string_view window = windows[data[0] % 4];
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

  int outcomes = 0;
  {
    qs::Reply reply([&outcomes](qs::Outcome) { ++outcomes; },
                    [](std::function<void()> task) { task(); });
    fixture.bridge.dispatch(window, message, reply);
  }
  // Every call settles exactly once, whatever the plugin did.
  if (outcomes != 1) std::abort();
  return 0;
}
