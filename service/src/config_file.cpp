/*
 * Turns the text of a configuration file into a flat list of entries, each with its line number,
 * key and value. Reading pulls a bounded regular file into memory and hands it to the parser,
 * which stops at the first bad line and returns no partial list. Repeated keys stay in the list in
 * file order, and the lookup settles them by letting the last one win. Whether a key names a real
 * option is not checked here, only its spelling.
 */
#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorlan::service {
namespace {

// A file of exactly this size still passes; one byte more is refused.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Returns a view into the argument, not a copy. Stripping "\r" lets files with CRLF line ends
// parse.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool valid_key(std::string_view key) {
  // Refusing a leading dash catches keys written as on the command line, such as "--port".
  if (key.empty() || key.front() == '-') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

Result<std::vector<ConfigEntry>> parse_config(std::string_view text, const std::string& name) {
  std::vector<ConfigEntry> entries;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a final newline `end` is npos, and substr then takes all the remaining text as the
    // last line.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so messages give the line's true place
    // in the file.
    ++number;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" splits, so a value may contain more of them. A "#" after a value is part
    // of it: "port = 7443 # x" gives "7443 # x".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return make_error(ErrorCode::invalid_argument,
                        where + "expected \"key = value\", got \"" + std::string(line) + "\"");
    const std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (!valid_key(key))
      return make_error(ErrorCode::invalid_argument,
                        where + "\"" + std::string(key) +
                            "\" is not a key (an option's name without its dashes, e.g. port)");
    // Removes one outer pair, keeping any blanks inside it. The size test makes a lone quote
    // unbalanced instead of a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    else if (!value.empty() && (value.front() == '"' || value.back() == '"'))
      return make_error(ErrorCode::invalid_argument,
                        where + "unbalanced quotes in the value of " + std::string(key));
    entries.push_back({number, std::string(key), std::string(value)});
  }
  return entries;
}

Result<std::vector<ConfigEntry>> read_config_file(const std::string& path) {
  const auto cannot_read = [&path](const std::string& why) {
    return make_error(ErrorCode::io, "--config: cannot read " + path + ": " + why);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot_read(std::strerror(errno));
  struct stat st {};
  // Checks the opened descriptor itself, so the file tested is the file read. Directories and
  // devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return cannot_read("not a file");
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close(), which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      return cannot_read(why);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each chunk, so memory use stays within one buffer of the limit even if the file
    // grows while being read.
    if (text.size() > kMaxConfigBytes) {
      ::close(fd);
      return make_error(ErrorCode::invalid_argument, "--config: " + path + " is larger than 1 MiB");
    }
  }
  ::close(fd);
  return parse_config(text, path);
}

std::string config_value(const std::vector<ConfigEntry>& entries, std::string_view key) {
  std::string value;
  // Runs to the end without stopping, so a later entry overrides an earlier one. A result of ""
  // can also mean the key was given an empty value.
  for (const auto& e : entries)
    if (e.key == key) value = e.value;
  return value;
}

}  // namespace quorlan::service
