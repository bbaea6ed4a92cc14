// Process control: exit, and restart by relaunching the same executable with
// the same arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace quorlan::shell {

// The executable's current path (a replaced executable is found under its
// name again) and the process's arguments.
struct SelfCommand {
  std::filesystem::path executable;
  std::vector<std::string> argv;
};
Result<SelfCommand> self_command();

// self_command() as it was at its first call; run() makes that call at
// start-up. An installed update moves the running executable's file away, so
// a restart must use the path the process was started from.
const Result<SelfCommand>& startup_command();

// Starts `command` as a new process; does not wait for it.
Status spawn_detached(const SelfCommand& command);

// "process.exit" {code} and "process.restart".
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  std::vector<std::string> ops() const override { return {"process.exit", "process.restart"}; }
  void attach(PluginHost& host) override { host_ = &host; }
  void handle(const Call& call, Reply reply) override;

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace quorlan::shell
