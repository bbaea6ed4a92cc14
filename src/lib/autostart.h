// "Start at login" on a freedesktop.org desktop: a desktop entry in the
// user's autostart folder, $XDG_CONFIG_HOME/autostart/dev.quorlan.app.desktop
// ($HOME/.config when XDG_CONFIG_HOME is unset or not absolute). The session
// starts every entry found there when the user logs in.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "shell/bridge.h"

namespace quorlan::app {

inline constexpr const char* kAutostartFileName = "dev.quorlan.app.desktop";

// The entry's path, from the environment; fails when neither XDG_CONFIG_HOME
// nor HOME gives an absolute folder.
Result<std::filesystem::path> autostart_entry_path();

// The entry's text: runs `command` (quoted as desktop entries require).
std::string autostart_entry(const std::filesystem::path& command);

// What the entry starts: the installed launcher PREFIX/bin/quorlan when the
// executable lives in PREFIX/lib/quorlan/Quorlan/ beside one, else the
// executable itself.
std::filesystem::path autostart_command(const std::filesystem::path& executable);

// Whether the entry exists.
bool start_at_login(const std::filesystem::path& entry);
// Writes the entry (atomically, creating the folder) or removes it; removing a
// missing entry succeeds.
Status set_start_at_login(const std::filesystem::path& entry, bool enabled,
                          const std::filesystem::path& command);

// The commands get_start_at_login and set_start_at_login {enabled: boolean};
// both answer the state afterwards, "true" or "false". Returns false for any
// other command name.
bool handle_autostart_command(shell::CommandRequest& request);

}  // namespace quorlan::app
