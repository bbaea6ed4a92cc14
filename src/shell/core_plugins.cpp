// The plugins every shell has: "window.*" on the calling window, and the command channel.
#include <utility>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace quorlan::shell {

// The target is looked up by the calling window's own label and before the op is examined, so a
// call from a vanished window gets not_found even when its op is unknown.
void WindowPlugin::handle(const Call& call, Reply reply) {
  Window* window = host_ != nullptr ? host_->shell().window(call.window) : nullptr;
  if (window == nullptr) {
    reply.reject(make_error(ErrorCode::not_found, "Window \"" + call.window + "\" not found"));
    return;
  }
  if (call.op == "window.is_visible") {
    auto visible = window->is_visible();
    // This tests whether the query succeeded, not its answer: a hidden window resolves with false,
    // and only a failed query rejects.
    if (visible) {
      reply.resolve(*visible);
    } else {
      reply.reject(std::move(visible).error());
    }
  } else if (call.op == "window.show") {
    reply.settle(window->show());
  } else if (call.op == "window.hide") {
    reply.settle(window->hide());
  } else if (call.op == "window.set_focus") {
    reply.settle(window->set_focus());
  } else if (call.op == "window.center") {
    reply.settle(window->center());
  } else {
    reply.reject(not_available(call.op));
  }
}

void CommandPlugin::handle(const Call& call, Reply reply) {
  if (call.op != "command.invoke") {
    reply.reject(not_available(call.op));
    return;
  }
  const auto name = call.args.find("command");
  if (name == call.args.end() || !name->is_string()) {
    reply.reject(
        make_error(ErrorCode::invalid_argument, "command.invoke needs a \"command\" text"));
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  // Missing and null arguments both leave the empty object in place, so the handler can rely on an
  // object; an array such as [1] is rejected.
  if (const auto a = call.args.find("args"); a != call.args.end() && !a->is_null()) {
    if (!a->is_object()) {
      reply.reject(
          make_error(ErrorCode::invalid_argument, "The arguments of a command must be an object"));
      return;
    }
    args = *a;
  }
  // The reply is not moved, because the rejection below still needs it when the handler declines.
  CommandRequest request{name->get<std::string>(), std::move(args), reply,
                         host_ != nullptr ? &host_->shell() : nullptr};
  // An unset handler counts as declining. Returning true leaves the answer to the handler, since
  // nothing is sent here afterwards.
  const bool handled = handler_ && handler_(request);
  if (!handled) {
    reply.reject(
        make_error(ErrorCode::not_found, "Command \"" + shown_name(request.name) + "\" not found"));
  }
}

}  // namespace quorlan::shell
