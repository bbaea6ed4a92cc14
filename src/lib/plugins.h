// The application's own plugins: the error-reporting bridge and the updater
// (the URL opener and process control come from the shell).
#pragma once

#include <memory>

#include "shell/bridge.h"

namespace quorlan::app {

// Inserts the forwarding script that sends the page's uncaught errors to the
// native client as "reporting.capture"; the window's permissions decide
// whether they get through.
class ReportingBridgePlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "reporting"; }
  std::vector<std::string> ops() const override { return {"reporting.capture"}; }
  std::vector<std::string> page_scripts() const override;
  void handle(const shell::Call& call, shell::Reply reply) override;
};

std::unique_ptr<shell::Plugin> make_updater_plugin();

}  // namespace quorlan::app
