// Bridge message decoding and dispatch through the permission gate.
// Input: one byte choosing the calling window (low two bits) and whether the
// page is the app's own (bit 2), then the message text.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace qs = quorlan::shell;

namespace {

const qs::PermissionTable* table_for(std::string_view window);
const std::vector<qs::PermissionTable>& tables();

// Serves its prefix; checks that the gate only lets permitted ops through and
// answers in every way a plugin may: at once, twice, or not at all.
class CheckingPlugin final : public qs::Plugin {
 public:
  explicit CheckingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string> ops() const override {
    std::vector<std::string> out;
    for (const auto& t : tables())
      for (const auto& op : t.ops())
        if (op.substr(0, op.find('.')) == name_) out.push_back(op);
    return out;
  }
  void handle(const qs::Call& call, qs::Reply reply) override {
    const auto* table = table_for(call.window);
    if (table == nullptr || !table->allows(call.op) || !call.args.is_object()) std::abort();
    if (call.op.substr(0, call.op.find('.')) != name_) std::abort();
    switch (call.args.size() % 4) {
      case 0:
        reply.resolve(call.args);
        break;
      case 1:
        reply.reject(quorlan::make_error(quorlan::ErrorCode::refused, "refused"));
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

constexpr const char* kOwnOrigin = "quorlan://app";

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
    bridge.set_trusted_origins({kOwnOrigin});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static const std::string_view windows[] = {"main", "about", "settings", ""};
  const std::string_view window = windows[data[0] % 4];
  const std::string_view page =
      (data[0] & 4) != 0 ? "https://foreign.example/page.html" : "quorlan://app/index.html";
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

  int outcomes = 0;
  {
    qs::Reply reply([&outcomes](const quorlan::Result<nlohmann::json>&) { ++outcomes; },
                    [](std::function<void()> task) { task(); });
    fixture.bridge.dispatch(qs::Sender{window, page}, message, reply);
  }
  // Every call settles exactly once, whatever the plugin did.
  if (outcomes != 1) std::abort();
  return 0;
}
