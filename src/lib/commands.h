// The page's native commands: get_platform, get_hostname, get_network and copy_text here,
// get_timezone in lib/timezone.h, the start-at-login pair in lib/autostart.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace quorlan::app {

// The value of an environment variable when it is set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

bool is_valid_utf8(std::string_view text);

// The machine's host name (gethostname) when it is set and valid UTF-8.
using HostnameLookup = std::function<std::optional<std::string>()>;
std::optional<std::string> system_hostname();

std::string get_platform();
// COMPUTERNAME, else HOSTNAME, else the machine's host name, else "unknown"; values returned
// unchanged.
std::string get_hostname(const EnvLookup& env = process_env,
                         const HostnameLookup& machine = system_hostname);

// copy_text {text}: puts the text on the system clipboard of the request's shell; answers
// "true", or rejects when the text is missing, not a text or too long, or the shell refuses.
void copy_text(shell::CommandRequest& request);

// get_network: "online" or "offline", as the request's shell sees the machine's network; rejects
// without a shell.
void get_network(shell::CommandRequest& request);

// Answers the commands (exact, case-sensitive names) and reports them handled; any other name is
// left unanswered and reported not handled.
bool handle_command(shell::CommandRequest& request);

}  // namespace quorlan::app
