// The "updater" plugin: the page's updater operations, served by the updater
// core on worker threads so that network, verification and disk work never
// blocks the main loop. Answers and progress events reach the page through the
// main loop.
//
//   updater.check                      -> null | {available, version, currentVersion, date?, body?,
//   rawJson, rid} updater.download_and_install {rid} -> null once the new bundle is in place,
//                                         with "updater.progress" events on the way
//
// Failures reject with the updater's message as it is. Answers and events go
// through the host's main loop only while the plugin is attached; detach
// cancels running transfers and joins every worker. Progress events are
// thinned to at most ten a second (chunk lengths add up; Started and Finished
// always arrive).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "shell/bridge.h"
#include "updater/updater.h"

namespace quorlan::app {

class UpdaterPlugin final : public shell::Plugin {
 public:
  // Operations running at once; more are refused until one ends.
  static constexpr std::size_t kMaxRunning = 8;

  explicit UpdaterPlugin(std::shared_ptr<updater::Updater> updater);
  // An updater that could not be configured: every operation is refused with `why`.
  explicit UpdaterPlugin(std::string why);
  ~UpdaterPlugin() override;

  std::string_view name() const override { return "updater"; }
  std::vector<std::string> ops() const override {
    return {"updater.check", "updater.download_and_install"};
  }
  void attach(shell::PluginHost& host) override;
  void detach() override;
  void handle(const shell::Call& call, shell::Reply reply) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The updater configured from the build's settings and version, restarting
// from the executable the process was started from.
std::unique_ptr<shell::Plugin> make_configured_updater_plugin();

}  // namespace quorlan::app
