/*
 * Reads the version named in a signature's trusted comment and accepts it only if it matches the
 * offer and is newer than the running version.
 */
#include "updater/version.h"

namespace quorlan::updater {

// Splits the comment at spaces and tabs; the first word starting with the key decides, even when
// its version is invalid. In "Quorlan version:1.2.0 file:x" the second word matches and "1.2.0" is
// parsed.
Result<Version> version_in_trusted_comment(std::string_view comment) {
  constexpr std::string_view kKey = "version:";
  size_t pos = 0;
  while (pos < comment.size()) {
    while (pos < comment.size() && (comment[pos] == ' ' || comment[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view word = comment.substr(pos, end - pos);
    if (word.starts_with(kKey)) {
      auto v = parse_version(word.substr(kKey.size()));
      if (!v)
        return make_error(ErrorCode::refused,
                          "The update's signature names an invalid version: " + v.error().message);
      return v;
    }
    pos = end;
  }
  return make_error(ErrorCode::refused, "The update's signature does not name its version");
}

Status check_signed_version(std::string_view comment, const Version& offered,
                            const Version& running) {
  auto signed_version = version_in_trusted_comment(comment);
  if (!signed_version) return signed_version.error();
  // Stops an older signed archive from being offered under a higher number: signed 1.1.0 with
  // offered 1.3.0 fails here, whatever version is running.
  if (!(*signed_version == offered))
    return make_error(ErrorCode::refused, "The update's signature is for version " +
                                              signed_version->to_string() + ", not the offered " +
                                              offered.to_string());
  if (!(*signed_version > running))
    return make_error(ErrorCode::refused,
                      "The update's signed version " + signed_version->to_string() +
                          " is not newer than the running version " + running.to_string());
  return ok_status();
}

}  // namespace quorlan::updater
