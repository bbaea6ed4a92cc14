/*
 * Switches starting at login on and off by writing or removing one desktop entry, and answers the
 * page's two commands for it. The file's existence is the whole state: nothing is cached, and each
 * answer is read from disk. A set command finds the entry's path, picks the program to start,
 * changes the file and then reports what is there.
 */
#include "lib/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "shell/process.h"

namespace quorlan::app {

namespace fs = std::filesystem;

namespace {

// Desktop entries quote an Exec argument in double quotes when it holds a
// reserved character; inside the quotes ", `, $ and \ take a backslash. The
// value itself is a string, so each backslash is then written twice.
std::string exec_argument(const std::string& arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  if (arg.find_first_of(reserved) == std::string::npos) return arg;
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles each backslash, including those just added: a "$" in the path becomes
  // "\\$" in the file, and a single backslash becomes four.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

Result<fs::path> autostart_entry_path() {
  fs::path base;
  // An unset, empty or relative value fails the leading "/" test and falls through to HOME, so the
  // entry never lands relative to the working directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".config";
  } else {
    return make_error(ErrorCode::not_found,
                      "cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an "
                      "absolute path");
  }
  return base / "autostart" / kAutostartFileName;
}

std::string autostart_entry(const fs::path& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorlan\n"
         "Comment=Your team's local times in the status bar\n"
         "Exec=" +
         exec_argument(command.string()) +
         "\n"
         "Icon=dev.quorlan.app\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "X-GNOME-Autostart-enabled=true\n";
}

fs::path autostart_command(const fs::path& executable) {
  const fs::path bundle = executable.parent_path();  // PREFIX/lib/quorlan/Quorlan
  if (bundle.filename() == "Quorlan" && bundle.parent_path().filename() == "quorlan" &&
      bundle.parent_path().parent_path().filename() == "lib") {
    // For /usr/lib/quorlan/Quorlan/Quorlan the bundle is /usr/lib/quorlan/Quorlan, and three
    // parents up is /usr, giving /usr/bin/quorlan. A launcher that is missing or not executable
    // falls back to the executable.
    const fs::path launcher = bundle.parent_path().parent_path().parent_path() / "bin" / "quorlan";
    if (::access(launcher.c_str(), X_OK) == 0) return launcher;
  }
  return executable;
}

bool start_at_login(const fs::path& entry) {
  std::error_code ec;
  // The error_code overload keeps a path that cannot be examined from throwing; it counts as off.
  return fs::is_regular_file(entry, ec) && !ec;
}

Status set_start_at_login(const fs::path& entry, bool enabled, const fs::path& command) {
  std::error_code ec;
  if (!enabled) {
    // remove returns false with no error when there was no file, so only a real failure is
    // reported.
    if (!fs::remove(entry, ec) && ec) {
      return make_error(ErrorCode::io, "cannot remove " + entry.string() + ": " + ec.message());
    }
    return {};
  }
  fs::create_directories(entry.parent_path(), ec);
  if (ec) {
    return make_error(ErrorCode::io, "cannot create the folder " + entry.parent_path().string() +
                                         ": " + ec.message());
  }
  // The temporary file sits in the same folder so that the rename stays on one file system and
  // replaces the entry in a single step. A reader sees the old entry or the new one, never half of
  // it.
  const fs::path temp = entry.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return make_error(ErrorCode::io, "cannot write " + temp.string() + ": " + errno_text(errno));
    out << autostart_entry(command);
    // Closing flushes the buffer, so an error such as a full disk may show only now; the stream
    // has to be tested after it and before the rename.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return make_error(ErrorCode::io, "cannot write " + temp.string());
    }
  }
  fs::rename(temp, entry, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's error, which the message
    // below still needs.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return make_error(ErrorCode::io, "cannot write " + entry.string() + ": " + ec.message());
  }
  return {};
}

bool handle_autostart_command(shell::CommandRequest& request) {
  const bool get = request.name == "get_start_at_login";
  const bool set = request.name == "set_start_at_login";
  // Other names return before the reply is touched, leaving the request to another handler. From
  // here on every path replies exactly once and returns true, even on failure.
  if (!get && !set) return false;
  auto entry = autostart_entry_path();
  if (!entry) {
    request.reply.reject(std::move(entry).error());
    return true;
  }
  if (set) {
    const auto enabled = request.args.find("enabled");
    // A missing value or one of another type, such as 1 or the string "true", is rejected and not
    // converted.
    if (enabled == request.args.end() || !enabled->is_boolean()) {
      request.reply.reject(make_error(ErrorCode::invalid_argument,
                                      "set_start_at_login needs {enabled: true or false}"));
      return true;
    }
    const auto& self = shell::startup_command();
    if (!self) {
      request.reply.reject(
          make_error(self.error().code,
                     "cannot tell which program to start at login: " + self.error().message));
      return true;
    }
    if (auto written =
            set_start_at_login(*entry, enabled->get<bool>(), autostart_command(self->executable));
        !written) {
      request.reply.reject(std::move(written).error());
      return true;
    }
  }
  // Both commands end here, so a set answers with the state found on disk and not with the value
  // it was asked for.
  request.reply.resolve(start_at_login(*entry) ? "true" : "false");
  return true;
}

}  // namespace quorlan::app
