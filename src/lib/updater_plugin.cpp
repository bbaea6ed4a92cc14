#include "lib/updater_plugin.h"

#include <atomic>
#include <chrono>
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
  // Set between attach and detach. Workers use the host only while holding
  // `mu` and seeing it set; detach clears it, then joins every worker, so no
  // answer or event can reach a host that is gone.
  shell::PluginHost* host = nullptr;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;
  std::size_t running = 0;

  // Joins the workers that have finished. Called with `mu` held.
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
};

namespace {

// The page receives answers as JavaScript values: an answer that cannot be
// written as JSON text is a failure, never a silent null (null from
// updater.check reads as "up to date").
Result<json> checked(Result<json> answer) {
  if (!answer) return answer;
  try {
    (void)answer->dump();
  } catch (const json::exception& e) {
    return make_error(std::string("The updater's answer cannot be passed to the page: ") +
                      e.what());
  }
  return answer;
}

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

// Runs `work` on a joinable thread of its own and answers `reply` on the main
// loop. A thread per operation: a check waiting on a slow endpoint never holds
// up an installation.
void start(const std::shared_ptr<UpdaterPlugin::Shared>& shared, shell::Reply reply,
           std::function<Result<json>()> work) {
  std::lock_guard lock(shared->mu);
  shared->reap();
  if (shared->host == nullptr) {
    reply.reject(make_error(ErrorCode::cancelled, "The updater is shutting down"));
    return;
  }
  if (shared->running >= UpdaterPlugin::kMaxRunning) {
    reply.reject(make_error(ErrorCode::refused,
                            "Too many updater operations are running; try again when one has "
                            "finished"));
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto body = [shared, reply, work = std::move(work), done]() {
    Result<json> answer = make_error("The updater failed");
    try {
      answer = checked(work());
    } catch (const std::exception& e) {
      answer = make_error(std::string("The updater failed: ") + e.what());
    } catch (...) {
    }
    {
      std::lock_guard lock(shared->mu);
      --shared->running;
      if (shared->host != nullptr) {
        shared->host->post(
            [reply, answer = std::move(answer)]() mutable { reply.settle(std::move(answer)); });
      } else {
        // Detached: the main loop is over and the host may be going away, so
        // this reply is neither answered nor dropped (dropping answers it). It
        // is kept in a list that stays reachable, so leak checkers stay quiet.
        static std::mutex kept_mu;
        static auto* kept = new std::vector<shell::Reply>;
        std::lock_guard kept_lock(kept_mu);
        kept->push_back(reply);
      }
    }
    done->store(true);
  };
  try {
    shared->workers.push_back({std::thread(std::move(body)), done});
    ++shared->running;
  } catch (const std::exception& e) {
    reply.reject(make_error(std::string("Cannot start the updater's worker: ") + e.what()));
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
  std::vector<Shared::Worker> workers;
  {
    std::lock_guard lock(shared_->mu);
    shared_->host = nullptr;
    workers = std::move(shared_->workers);
    shared_->workers.clear();
  }
  // Downloads and checks end at libcurl's next progress call; an installation
  // past its download finishes (or puts the old bundle back) first.
  if (shared_->updater) shared_->updater->cancel();
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

void UpdaterPlugin::handle(const shell::Call& call, shell::Reply reply) {
  if (call.op != "updater.check" && call.op != "updater.download_and_install") {
    reply.reject(shell::not_available(call.op));
    return;
  }
  if (!shared_->updater) {
    reply.reject(make_error(ErrorCode::not_found, shared_->unavailable));
    return;
  }
  const std::shared_ptr<up::Updater> updater = shared_->updater;

  if (call.op == "updater.check") {
    start(shared_, std::move(reply), [updater]() -> Result<json> {
      auto found = updater->check();
      if (!found) return std::move(found).error();
      if (!found->has_value()) return json(nullptr);
      return (*found)->to_json();
    });
    return;
  }

  const auto rid = handle_of(call.args);
  if (!rid) {
    reply.reject(make_error(ErrorCode::invalid_argument,
                            "updater.download_and_install needs the update's \"rid\""));
    return;
  }
  std::weak_ptr<Shared> weak = shared_;
  start(shared_, std::move(reply), [updater, rid = *rid, weak]() -> Result<json> {
    // At most ten progress events a second reach the page; no bytes are lost.
    up::ProgressThrottle throttle(std::chrono::milliseconds(100));
    auto progress = [&weak, &throttle](const up::DownloadEvent& event) {
      const auto events = throttle.push(event, up::ProgressThrottle::Clock::now());
      if (events.empty()) return;
      const auto shared = weak.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mu);
      if (shared->host == nullptr) return;
      for (const auto& e : events) shared->host->emit("updater.progress", e.to_json());
    };
    auto installed = updater->download_and_install(rid, progress);
    if (!installed) return std::move(installed).error();
    return json(nullptr);
  });
}

std::unique_ptr<shell::Plugin> make_configured_updater_plugin() {
  up::UpdaterConfig config = up::config_from_settings(kVersion);
  // Where the app was started from: an installation moves the running file away.
  if (const auto& self = shell::startup_command()) config.executable = self->executable;
  auto made = up::Updater::create(std::move(config));
  if (!made) {
    std::cerr << "quorlan: the updater is off: " << made.error().message << std::endl;
    return std::make_unique<UpdaterPlugin>(made.error().message);
  }
  return std::make_unique<UpdaterPlugin>(std::move(made.value()));
}

}  // namespace quorlan::app
