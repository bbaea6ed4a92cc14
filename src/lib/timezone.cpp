/*
 * Finds the machine's zone name by comparing the bytes of localtime with files under zoneinfo, and
 * remembers the answer. The timezone file and the link only suggest names; a name counts once its
 * file matches. get_timezone guards its remembered answer with a mutex and calls machine_time_zone
 * again when the files' identity or the source paths change.
 */
#include "lib/timezone.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

namespace quorlan::app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The name is appended to the zoneinfo path, where a leading slash would replace that path and
// ".." would climb out of it. "Europe/Paris" passes; "../x" does not.
bool plausible_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return false;
  for (const auto& part : fs::path(name)) {
    if (part == ".." || part == ".") return false;
  }
  return name.find_first_of(" \t\r\n") == std::string::npos;
}

// The zone name a link target names: the part after ".../zoneinfo/".
std::optional<std::string> name_from_link(const fs::path& localtime) {
  std::error_code ec;
  const auto target = fs::read_symlink(localtime, ec);
  if (ec) return std::nullopt;
  const std::string text = target.generic_string();
  const auto at = text.rfind("zoneinfo/");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of "zoneinfo/": a target ending in "zoneinfo/posix/Europe/Paris" gives
  // "posix/Europe/Paris", and the loop then drops "posix/".
  std::string name = text.substr(at + 9);
  for (const char* prefix : {"posix/", "right/"}) {
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
  }
  return name;
}

std::optional<std::string> name_from_timezone_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  const auto end = text->find_first_of(" \t\r\n");
  // Without any whitespace `end` is npos and substr takes the whole text; a file that starts with
  // whitespace gives an empty name, hence none.
  std::string name = text->substr(0, end);
  return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

// The zone names of a zone table: the third column of each line that is not a comment.
std::vector<std::string> zones_of_table(const fs::path& table) {
  std::vector<std::string> zones;
  auto text = read_file(table);
  if (!text) return zones;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string code, coordinates, zone;
    // Lines with fewer than three columns are skipped, and anything after the third is ignored.
    if (fields >> code >> coordinates >> zone) zones.push_back(zone);
  }
  return zones;
}

using FileIdentity = std::tuple<dev_t, ino_t, off_t, long, long>;

FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// What tells one state of the zone files from another without reading them: the identity of
// the localtime link itself (which a desktop's date settings replace), of the data it leads
// to, and of the timezone file. None when localtime is missing.
struct ZoneFilesIdentity {
  FileIdentity link, data, timezone_file;
  bool operator==(const ZoneFilesIdentity&) const = default;
};

std::optional<ZoneFilesIdentity> zone_files_identity(const ZoneSources& sources) {
  struct stat st {};
  if (::stat(sources.localtime.c_str(), &st) != 0) return std::nullopt;
  // Zeros stand for a file that cannot be queried, so a timezone file that appears later changes
  // the identity.
  ZoneFilesIdentity identity{};
  identity.data = identity_of(st);
  if (::lstat(sources.localtime.c_str(), &st) == 0) identity.link = identity_of(st);
  if (::stat(sources.timezone_file.c_str(), &st) == 0) identity.timezone_file = identity_of(st);
  return identity;
}

}  // namespace

std::optional<std::string> machine_time_zone(const ZoneSources& sources) {
  const auto data = read_file(sources.localtime);
  // Empty data must stop here, or it would equal any empty candidate file.
  if (!data || data->empty()) return std::nullopt;
  const auto same_data = [&](const std::string& name) {
    if (!plausible_name(name)) return false;
    const auto candidate = read_file(sources.zoneinfo / name);
    return candidate && *candidate == *data;
  };
  // The timezone file's name is tried first, so it wins when both names have matching data.
  for (const auto& name :
       {name_from_timezone_file(sources.timezone_file), name_from_link(sources.localtime)}) {
    if (name && same_data(*name)) return name;
  }
  for (const char* table : {"zone1970.tab", "zone.tab"}) {
    for (const auto& zone : zones_of_table(sources.zoneinfo / table)) {
      if (same_data(zone)) return zone;
    }
  }
  // The zone tables list places and leave UTC out, so it is tried separately; either file gives
  // the answer "UTC".
  for (const char* utc : {"Etc/UTC", "UTC"}) {
    if (same_data(utc)) return std::string("UTC");
  }
  return std::nullopt;
}

std::string get_timezone(const ZoneSources& sources) {
  static std::mutex mu;
  static std::optional<ZoneFilesIdentity> last_identity;
  static std::string last_sources;
  static std::string last_zone;

  // Taken before the files are read: if they change during the read, the next call sees a
  // different identity and reads again.
  const auto identity = zone_files_identity(sources);
  const std::string key = sources.localtime.string() + '\n' + sources.zoneinfo.string() + '\n' +
                          sources.timezone_file.string();
  std::lock_guard lock(mu);
  // With localtime missing there is no identity, and without the first test two missing ones would
  // compare equal; such calls look the zone up afresh.
  if (identity && identity == last_identity && key == last_sources) return last_zone;
  last_zone = machine_time_zone(sources).value_or("UTC");
  last_identity = identity;
  last_sources = key;
  return last_zone;
}

}  // namespace quorlan::app
