#include "lib/updater_plugin.h"

#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lib/config.h"
#include "shell/process.h"

namespace quorlan::app {

namespace up = quorlan::updater;
using nlohmann::json;

struct UpdaterPlugin::Shared {
  std::shared_ptr<up::Updater> updater;
  std::string unavailable;  // why there is no updater

  std::mutex mu;
  shell::PluginHost* host = nullptr;  // null before attach and after detach
  std::size_t running = 0;
};

namespace {

struct Answer {
  bool ok = true;
  json value;
  std::string error;
};

Answer failure(std::string message) { return {false, nullptr, std::move(message)}; }

// The pending update's handle: a non-negative integer, or its decimal text.
std::optional<up::UpdateHandle> handle_of(const json& args) {
  const auto rid = args.find("rid");
  if (rid == args.end()) return std::nullopt;
  if (rid->is_number_unsigned()) return rid->get<up::UpdateHandle>();
  if (rid->is_number_integer()) {
    const auto n = rid->get<std::int64_t>();
    if (n >= 0) return static_cast<up::UpdateHandle>(n);
    return std::nullopt;
  }
  if (rid->is_string()) {
    const auto& text = rid->get_ref<const std::string&>();
    if (text.empty() || text.size() > 19) return std::nullopt;
    up::UpdateHandle n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<up::UpdateHandle>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// Runs `work` on a thread of its own and answers `reply` with its outcome. A
// thread per operation: a check waiting on a slow endpoint never holds up an
// installation, and the core needs no shared queue.
void start(const std::shared_ptr<UpdaterPlugin::Shared>& shared, shell::Reply reply,
           std::function<Answer()> work) {
  {
    std::lock_guard lock(shared->mu);
    if (shared->running >= UpdaterPlugin::kMaxRunning) {
      reply.reject("Too many updater operations are running; try again when one has finished");
      return;
    }
    ++shared->running;
  }
  auto body = [shared, reply, work = std::move(work)]() {
    Answer answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = failure(std::string("The updater failed: ") + e.what());
    } catch (...) {
      answer = failure("The updater failed");
    }
    std::lock_guard lock(shared->mu);
    --shared->running;
    if (shared->host == nullptr) {
      // The event loop has ended: answering would post to a main loop that is
      // gone, and so would dropping the reply unanswered. Keep it, unanswered,
      // for the little time the process has left (in a list that stays
      // reachable, so leak checkers do not report it).
      static std::mutex kept_mu;
      static auto* kept = new std::vector<shell::Reply>;
      std::lock_guard kept_lock(kept_mu);
      kept->push_back(reply);
      return;
    }
    if (answer.ok) {
      reply.resolve(std::move(answer.value));
    } else {
      reply.reject(std::move(answer.error));
    }
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(shared->mu);
      --shared->running;
    }
    reply.reject(std::string("Cannot start the updater's worker: ") + e.what());
  }
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::shared_ptr<up::Updater> updater)
    : shared_(std::make_shared<Shared>()) {
  shared_->updater = std::move(updater);
  if (!shared_->updater) shared_->unavailable = "The updater is not configured";
}

UpdaterPlugin::UpdaterPlugin(std::string why) : shared_(std::make_shared<Shared>()) {
  shared_->unavailable = std::move(why);
}

UpdaterPlugin::~UpdaterPlugin() { detach(); }

void UpdaterPlugin::attach(shell::PluginHost& host) {
  std::lock_guard lock(shared_->mu);
  shared_->host = &host;
}

void UpdaterPlugin::detach() {
  std::lock_guard lock(shared_->mu);
  shared_->host = nullptr;
}

void UpdaterPlugin::handle(const shell::Call& call, shell::Reply reply) {
  if (call.op != "updater.check" && call.op != "updater.download_and_install") {
    reply.reject(shell::not_available_message(call.op));
    return;
  }
  if (!shared_->updater) {
    reply.reject(shared_->unavailable);
    return;
  }
  const std::shared_ptr<up::Updater> updater = shared_->updater;

  if (call.op == "updater.check") {
    start(shared_, std::move(reply), [updater]() -> Answer {
      auto found = updater->check();
      if (!found) return failure(found.error());
      if (!found->has_value()) return {};
      return {true, (*found)->to_json(), {}};
    });
    return;
  }

  const auto rid = handle_of(call.args);
  if (!rid) {
    reply.reject("updater.download_and_install needs the update's \"rid\"");
    return;
  }
  std::weak_ptr<Shared> weak = shared_;
  start(shared_, std::move(reply), [updater, rid = *rid, weak]() -> Answer {
    auto progress = [&weak](const up::DownloadEvent& event) {
      const auto shared = weak.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mu);
      if (shared->host != nullptr) shared->host->emit("updater.progress", event.to_json());
    };
    auto installed = updater->download_and_install(rid, progress);
    if (!installed) return failure(installed.error());
    return {};
  });
}

std::unique_ptr<shell::Plugin> make_configured_updater_plugin() {
  up::UpdaterConfig config = up::config_from_settings(kVersion);
  // Where the app was started from: an installation moves the running file away.
  if (const auto& self = shell::startup_command()) config.executable = self->executable;
  auto made = up::Updater::create(std::move(config));
  if (!made) {
    std::cerr << "quorlan: the updater is off: " << made.error() << std::endl;
    return std::make_unique<UpdaterPlugin>(made.error());
  }
  return std::make_unique<UpdaterPlugin>(std::move(made.value()));
}

}  // namespace quorlan::app
