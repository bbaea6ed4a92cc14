// Opening addresses in the user's default browser or mail/phone handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace quorlan::shell {

// Ok when `url` is an absolute URL with the scheme http, https, mailto or tel
// (any case) and no whitespace or control characters, and, for mailto, no
// query member that asks to attach a file ("attach", "attachment", in any case
// or percent-encoding); otherwise the reason.
Status check_openable_url(std::string_view url);

// Hands one URL to the system, as a single argument and never through a shell.
using UrlLauncher = std::function<Status(const std::string& url)>;

// "opener.open_url" {url}. Also inserts the page script that sends link clicks
// meant for a new window and leading to another origin to the system instead.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(UrlLauncher launcher) : launcher_(std::move(launcher)) {}
  std::string_view name() const override { return "opener"; }
  std::vector<std::string> ops() const override { return {"opener.open_url"}; }
  std::vector<std::string> page_scripts() const override;
  void handle(const Call& call, Reply reply) override;

 private:
  UrlLauncher launcher_;
};

}  // namespace quorlan::shell
