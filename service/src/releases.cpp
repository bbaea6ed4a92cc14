/*
 * Loads the release that a folder offers. `load_release` reads manifest.json, checks its fields,
 * finds the archive and its signature beside it, and fills a `Release`. The checks run in order,
 * and the first failure ends the load with an error that names the file concerned.
 */
#include "releases.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "dates.h"

namespace quorlan::service {

namespace fs = std::filesystem;

// The name is appended to the release folder, so separators that could lead out of it are refused;
// the rule on a leading dot covers ".." as well as hidden files.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  // Only the input stream is asked: copying an empty file sets a failure flag on `out`, yet the
  // right result is an empty string.
  if (in.bad()) return make_error("cannot read " + path);
  return out.str();
}

std::string base64(const std::string& bytes) {
  // Each group of up to three bytes becomes four characters, and EVP_EncodeBlock adds a closing
  // NUL, hence the extra byte: 4 bytes need 4 * 2 + 1 = 9, and the resize to the returned 8 drops
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::optional<Release>> load_release(const std::string& dir) {
  fs::path manifest_path = fs::path(dir) / "manifest.json";
  std::error_code ec;
  // No manifest means no release on offer, which is a success with an empty optional, not an
  // error.
  if (!fs::exists(manifest_path, ec)) return std::optional<Release>();
  auto text = read_file(manifest_path.string());
  if (!text) return make_error(text.error().message);
  auto manifest = nlohmann::json::parse(*text, nullptr, false);
  const std::string where = manifest_path.string() + ": ";
  if (manifest.is_discarded() || !manifest.is_object())
    return make_error(where + "not a JSON object");
  Release r;
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return make_error(where + "\"version\" must be a text");
  r.version_text = version->get<std::string>();
  auto parsed = parse_version(r.version_text);
  if (!parsed) return make_error(where + "\"" + r.version_text + "\" is not a semantic version");
  r.version = *parsed;
  auto archive = manifest.find("archive");
  if (archive == manifest.end() || !archive->is_string() ||
      !is_plain_file_name(archive->get<std::string>()))
    return make_error(where + "\"archive\" must be a file name inside the release folder");
  r.archive = archive->get<std::string>();
  // Both fields are optional, and null counts as absent.
  for (const char* key : {"notes", "pub_date"}) {
    auto it = manifest.find(key);
    if (it != manifest.end() && !it->is_string() && !it->is_null())
      return make_error(where + "\"" + key + "\" must be a text");
  }
  if (auto it = manifest.find("notes"); it != manifest.end() && it->is_string()) r.notes = *it;
  fs::path archive_path = fs::path(dir) / r.archive;
  if (!fs::is_regular_file(archive_path, ec))
    return make_error(where + "the archive " + archive_path.string() + " is missing");
  auto signature = read_file(archive_path.string() + ".minisig");
  if (!signature)
    return make_error(where + "the signature is missing: " + signature.error().message);
  r.signature = base64(*signature);
  if (auto it = manifest.find("pub_date"); it != manifest.end() && it->is_string()) {
    r.pub_date = *it;
  } else {
    // Without a date in the manifest the archive's modification time is used, or the current time
    // when that cannot be read.
    auto mtime = fs::last_write_time(archive_path, ec);
    auto sys = std::chrono::file_clock::to_sys(mtime);
    r.pub_date = format_utc(ec ? std::chrono::system_clock::now() : sys);
  }
  return std::optional<Release>(std::move(r));
}

}  // namespace quorlan::service
