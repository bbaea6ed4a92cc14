// Test helpers for bridge calls: a Reply whose answer can be inspected, and a
// plugin host that records what plugins ask of the shell.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace quorlan::testing {

// How a call settled, as the page sees it: a value, or an error's code and message.
// Expectations made with rejected(message) leave the code open and match any code.
struct Settled {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  std::optional<ErrorCode> code;
};

inline Settled settled(const Result<nlohmann::json>& answer) {
  if (answer) return {true, *answer, {}, std::nullopt};
  return {false, nullptr, answer.error().message, answer.error().code};
}

inline bool operator==(const Settled& a, const Settled& b) {
  if (a.ok != b.ok) return false;
  if (a.ok) return a.value == b.value;
  return a.error == b.error && (!a.code || !b.code || *a.code == *b.code);
}
inline std::ostream& operator<<(std::ostream& os, const Settled& o) {
  if (o.ok) return os << "resolved " << o.value.dump();
  return os << "rejected " << (o.code ? error_code_name(*o.code) : "?") << " \"" << o.error << "\"";
}

// Delivers answers at once, as the shell does when a call is answered on the
// main loop; outcome() is what the page would see.
class ReplyProbe {
 public:
  shell::Reply reply() {
    auto slot = slot_;
    auto count = count_;
    return shell::Reply(
        [slot, count](Result<nlohmann::json> answer) {
          *slot = settled(answer);
          ++*count;
        },
        [](std::function<void()> task) { task(); });
  }
  std::optional<Settled> outcome() const { return *slot_; }
  int deliveries() const { return *count_; }

 private:
  std::shared_ptr<std::optional<Settled>> slot_ = std::make_shared<std::optional<Settled>>();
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

inline Settled resolved(nlohmann::json v) { return {true, std::move(v), {}, std::nullopt}; }
inline Settled rejected(std::string m) { return {false, nullptr, std::move(m), std::nullopt}; }
inline Settled rejected(ErrorCode code, std::string m) {
  return {false, nullptr, std::move(m), code};
}

}  // namespace quorlan::testing
