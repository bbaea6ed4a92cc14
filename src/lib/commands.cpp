/*
 * Answers the page's commands for platform, host name, time zone, network state and clipboard, and
 * passes other names on to the autostart commands. Text from the environment and the system is
 * checked as UTF-8 before it is used. Commands that need the shell reject the request when there
 * is none.
 */
#include "lib/commands.h"

#include <unistd.h>

#include <cstdlib>

#include "lib/autostart.h"
#include "shell/shell.h"
#include "lib/timezone.h"

namespace quorlan::app {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the ASCII test
    // below without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (C0, C1) or beyond F4
    }
    // The sequence is cut off by the end of the text, and reading on would go past it.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte forms need no overlong test, since leads start at C2. E0 80 80 decodes to 0 and
    // fails as overlong, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, past
    // the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;  // overlong, out of range or a surrogate
    }
    i += len;
  }
  return true;
}

// A value that is not valid UTF-8 counts as unset, while a variable set to nothing gives an empty
// string.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string get_platform() { return "linux"; }

std::optional<std::string> system_hostname() {
  char name[256] = {};
  // The size passed leaves out the last byte of the zeroed buffer, so even a truncated name stays
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || !is_valid_utf8(name))
    return std::nullopt;
  return std::string(name);
}

// The first source with a value wins: the two variables, then the machine's own name, then
// "unknown", so there is always an answer.
std::string get_hostname(const EnvLookup& env, const HostnameLookup& machine) {
  if (auto value = env("COMPUTERNAME")) return *value;
  if (auto value = env("HOSTNAME")) return *value;
  if (auto value = machine()) return *value;
  return "unknown";
}

void copy_text(shell::CommandRequest& request) {
  const auto text = request.args.find("text");
  if (text == request.args.end() || !text->is_string()) {
    request.reply.reject(make_error(ErrorCode::invalid_argument, "copy_text needs {text: a text}"));
    return;
  }
  if (request.shell == nullptr) {
    request.reply.reject(make_error("copy_text: no clipboard is available"));
    return;
  }
  if (auto copied = request.shell->set_clipboard_text(text->get_ref<const std::string&>());
      !copied) {
    request.reply.reject(std::move(copied).error());
    return;
  }
  request.reply.resolve("true");
}

void get_network(shell::CommandRequest& request) {
  if (request.shell == nullptr) {
    request.reply.reject(make_error("get_network: the machine's network is unknown"));
    return;
  }
  request.reply.resolve(request.shell->network_available() ? "online" : "offline");
}

// Returning true means the name was recognised, not that the command succeeded; failures go
// through the reply.
bool handle_command(shell::CommandRequest& request) {
  if (request.name == "get_platform") {
    request.reply.resolve(get_platform());
    return true;
  }
  if (request.name == "get_hostname") {
    request.reply.resolve(get_hostname());
    return true;
  }
  if (request.name == "get_timezone") {
    request.reply.resolve(get_timezone());
    return true;
  }
  if (request.name == "get_network") {
    get_network(request);
    return true;
  }
  if (request.name == "copy_text") {
    copy_text(request);
    return true;
  }
  return handle_autostart_command(request);
}

}  // namespace quorlan::app
