// Test helpers for bridge calls: a Reply whose outcome can be inspected, and a
// plugin host that records what plugins ask of the shell.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace quorlan::shell {
inline bool operator==(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.value == b.value && a.error == b.error;
}
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ok ? "resolved " + o.value.dump() : "rejected \"" + o.error + "\"");
}
}  // namespace quorlan::shell

namespace quorlan::testing {

// Delivers answers at once, as the shell does when a call is answered on the
// main loop; outcome() is what the page would see.
class ReplyProbe {
 public:
  shell::Reply reply() {
    auto slot = slot_;
    auto count = count_;
    return shell::Reply(
        [slot, count](shell::Outcome o) {
          *slot = std::move(o);
          ++*count;
        },
        [](std::function<void()> task) { task(); });
  }
  std::optional<shell::Outcome> outcome() const { return *slot_; }
  int deliveries() const { return *count_; }

 private:
  std::shared_ptr<std::optional<shell::Outcome>> slot_ =
      std::make_shared<std::optional<shell::Outcome>>();
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// Records what plugins ask of the shell; tasks posted to the main loop run at once.
class FakeHost final : public shell::PluginHost {
 public:
  explicit FakeHost(shell::Shell* shell = nullptr) : shell_(shell) {}
  shell::Shell& shell() override { return *shell_; }
  void post(std::function<void()> task) override { task(); }
  void emit(std::string name, nlohmann::json payload) override {
    events.emplace_back(std::move(name), std::move(payload));
  }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<int> exit_code;
  bool restarted = false;

 private:
  shell::Shell* shell_;
};

inline shell::Outcome resolved(nlohmann::json v) { return {true, std::move(v), ""}; }
inline shell::Outcome rejected(std::string m) { return {false, nullptr, std::move(m)}; }

}  // namespace quorlan::testing
