// A bridge call's one-shot answer, and the form its rejection takes for the page.
#include <utility>

#include "shell/bridge.h"

namespace quorlan::shell {

// Shared by the copies of one Reply. When the last copy goes away unanswered, the destructor sends
// an error, so the page's call does not wait forever.
struct Reply::State {
  Deliver deliver;
  PostTask post;
  std::atomic<bool> answered{false};

  void send(Result<nlohmann::json> answer) {
    // The task gets its own copy of deliver because it may run after this State is gone, as it can
    // when the destructor sends.
    auto deliver_fn = deliver;
    post([deliver_fn = std::move(deliver_fn), answer = std::move(answer)]() mutable {
      deliver_fn(std::move(answer));
    });
  }

  ~State() {
    if (!answered.exchange(true)) {
      send(make_error("The operation finished without an answer"));
    }
  }
};

Reply::Reply(Deliver deliver, PostTask post) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->post = std::move(post);
}

void Reply::settle(Result<nlohmann::json> answer) const {
  // exchange() tests and sets in one step, so of two racing threads only the first sends; later
  // answers are dropped.
  if (state_->answered.exchange(true)) return;
  state_->send(std::move(answer));
}

void Reply::settle(const Status& status) const {
  if (status) {
    resolve(nullptr);
  } else {
    reject(status.error());
  }
}

void Reply::resolve(nlohmann::json value) const {
  settle(Result<nlohmann::json>(std::move(value)));
}
void Reply::reject(Error error) const { settle(Result<nlohmann::json>(std::move(error))); }
bool Reply::answered() const { return state_->answered.load(); }

std::string rejection_text(const Error& error) {
  const nlohmann::json text = {{"code", error_code_name(error.code)}, {"message", error.message}};
  // Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorlan::shell
