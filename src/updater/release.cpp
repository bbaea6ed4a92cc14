/*
 * Builds the address for an update check and turns the JSON answer into a ReleaseRecord.
 * Placeholders in the endpoint template are filled in and the result goes through libcurl's URL
 * parser, which also checks the download addresses in the answer. Reading a record stops at the
 * first bad field, so callers get a complete record or an error. Dates are checked field by field
 * and re-written in one form. Nesting depth is measured on the raw text, so it can be limited
 * before a JSON parser sees it.
 */
#include "updater/release.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quorlan::updater {

using nlohmann::json;

std::string endpoint_template(std::string_view api_origin, std::string_view update_path) {
  return std::string(api_origin) + "/api/" + std::string(update_path) +
         "/{{target}}-{{arch}}/{{current_version}}";
}

Status check_endpoint_scheme(std::string_view endpoint) {
  std::string scheme;
  for (char c : endpoint.substr(0, endpoint.find(':')))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (endpoint.find(':') == std::string_view::npos || scheme != "https")
    return make_error("The configured updater endpoint must use a secure protocol like `https`.");
  return ok_status();
}

std::string escape_version(std::string_view version) {
  std::string out;
  // Reading bytes as unsigned keeps those from 0x80 up out of the `< 0x20` test, so UTF-8 passes
  // through unchanged.
  for (unsigned char c : version) {
    if (c == '+' || c < 0x20 || c == 0x7F) {
      // Room for '%', two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains `from` cannot loop for
  // ever. `from` must not be empty.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

Status check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return make_error("out of memory");
  // With no flags set libcurl demands a scheme it supports. This only parses the text; nothing is
  // sent.
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  // The handle is freed before `rc` is looked at, so both ways out release it.
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return make_error(std::string(curl_url_strerror(rc)));
  return ok_status();
}

}  // namespace

Result<std::string> substitute_endpoint(std::string_view endpoint, std::string_view target,
                                        std::string_view arch, std::string_view current_version) {
  std::string url(endpoint);
  const std::string version = escape_version(current_version);
  // Only the version is escaped; target and arch go in as given. The pairs hold views, so
  // `version` has to outlive the loop.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version}, {"target", target}, {"arch", arch}};
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  if (auto st = check_url(url); !st)
    return make_error("invalid updater endpoint `" + url + "`: " + st.error().message);
  return url;
}

// ---------------------------------------------------------------------------
// RFC 3339

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Text that is too short fails here instead of being read past its end, which lets the date
  // parser ask for fixed positions without checking the length first.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when 400 divides them: 2000 has a 29 February, 1900 does
  // not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Works by fixed positions: the date fills 0 to 9, the separator is at 10, the time fills 11 to
// 18, and the fraction and offset follow from 19. For example, "2024-05-01t08:09:10.500+00:00"
// becomes "2024-05-01T08:09:10.5Z". The time is never shifted to UTC; other offsets are kept as
// written.
Result<std::string> normalise_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  auto expect = [&](size_t pos, char c) { return pos < s.size() && s[pos] == c; };
  if (!digits(s, 0, 4, year)) return make_error("the year could not be parsed");
  if (!expect(4, '-') || !digits(s, 5, 2, month))
    return make_error("the month could not be parsed");
  // Has to come before the day check, because days_in_month indexes its table with month - 1.
  if (month < 1 || month > 12) return make_error("the month is out of range");
  if (!expect(7, '-') || !digits(s, 8, 2, day)) return make_error("the day could not be parsed");
  if (day < 1 || day > days_in_month(year, month)) return make_error("the day is out of range");
  if (!(expect(10, 'T') || expect(10, 't')))
    return make_error("the date and time must be separated by `T`");
  if (!digits(s, 11, 2, hour)) return make_error("the hour could not be parsed");
  if (hour > 23) return make_error("the hour is out of range");
  if (!expect(13, ':') || !digits(s, 14, 2, minute))
    return make_error("the minute could not be parsed");
  if (minute > 59) return make_error("the minute is out of range");
  if (!expect(16, ':') || !digits(s, 17, 2, second))
    return make_error("the second could not be parsed");
  // A leap second written as :60 is refused too.
  if (second > 59) return make_error("the second is out of range");
  size_t pos = 19;
  std::string fraction;
  if (expect(pos, '.')) {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction += s[pos++];
    if (fraction.empty()) return make_error("the subsecond could not be parsed");
    // Digits are counted before trailing zeros are cut, so ten digits fail even if the last is 0.
    // A fraction of only zeros ends up empty and its dot is dropped as well.
    if (fraction.size() > 9) return make_error("the subsecond has more than nine digits");
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string offset;
  if (expect(pos, 'Z') || expect(pos, 'z')) {
    offset = "Z";
    ++pos;
  } else if (expect(pos, '+') || expect(pos, '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || !expect(pos + 3, ':') || !digits(s, pos + 4, 2, om))
      return make_error("the offset could not be parsed");
    if (oh > 23 || om > 59) return make_error("the offset is out of range");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", s[pos], oh, om);
    // "-00:00" also becomes "Z".
    offset = (oh == 0 && om == 0) ? "Z" : buf;
    // Steps over the sign, two hour digits, the colon and two minute digits.
    pos += 6;
  } else {
    return make_error("the offset could not be parsed");
  }
  if (pos != s.size()) return make_error("unexpected trailing characters");
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  std::string out = buf;
  if (!fraction.empty()) out += "." + fraction;
  return out + offset;
}

// ---------------------------------------------------------------------------
// Release record

namespace {

// Absent and null both mean "not given".
const json* member(const json& obj, const char* key) {
  // The pointer refers into `obj` and is valid only as long as that object is unchanged.
  const auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

Result<std::string> string_member(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v)
    return make_error(std::string("the `") + key + "` field was not set on the updater response");
  if (!v->is_string())
    return make_error(std::string("invalid type for `") + key + "`: expected a string, found " +
                      v->type_name());
  return v->get<std::string>();
}

Result<std::string> url_member(const json& obj, const char* key) {
  auto url = string_member(obj, key);
  if (!url) return url;
  // The address is only checked; the text is returned exactly as received, not in libcurl's
  // normalised form.
  if (auto st = check_url(*url); !st)
    return make_error(std::string("invalid value for `") + key + "`: " + st.error().message);
  return url;
}

}  // namespace

Result<PlatformEntry> ReleaseRecord::entry_for(const std::string& platform_key) const {
  // Without a `platforms` object the requested key is ignored and the single entry under ""
  // answers for any platform. With one, the key must match exactly.
  const auto it = platforms.find(has_platforms ? platform_key : std::string());
  if (it == platforms.end())
    return make_error("the platform `" + platform_key +
                      "` was not found on the response `platforms` object");
  return it->second;
}

Result<ReleaseRecord> parse_release(const json& j) {
  if (!j.is_object())
    return make_error(std::string("invalid type: expected a release object, found ") +
                      j.type_name());
  ReleaseRecord r;
  // Keeps the whole answer, including fields that are not read below.
  r.raw = j;

  auto version_text = string_member(j, "version");
  if (!version_text) return version_text.error();
  auto version = parse_version(*version_text);
  if (!version) return make_error("invalid value for `version`: " + version.error().message);
  r.version = std::move(*version);

  if (const json* notes = member(j, "notes")) {
    if (!notes->is_string())
      return make_error(std::string("invalid type for `notes`: expected a string, found ") +
                        notes->type_name());
    r.notes = notes->get<std::string>();
  }
  if (const json* date = member(j, "pub_date")) {
    if (!date->is_string())
      return make_error(std::string("invalid type for `pub_date`: expected a string, found ") +
                        date->type_name());
    auto normalised = normalise_rfc3339(date->get<std::string>());
    if (!normalised)
      return make_error("invalid value for `pub_date`: " + normalised.error().message);
    r.pub_date = std::move(*normalised);
  }

  if (const json* platforms = member(j, "platforms")) {
    if (!platforms->is_object())
      return make_error(std::string("invalid type for `platforms`: expected an object, found ") +
                        platforms->type_name());
    // Set before the entries are read, so an empty `platforms` object still counts as present and
    // every later lookup fails.
    r.has_platforms = true;
    // One bad entry refuses the whole record, even when it belongs to a platform nobody asked for.
    // The top-level `url` and `signature` are not looked at in this branch.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object())
        return make_error("invalid value for platform `" + key + "`: expected an object");
      auto url = url_member(entry, "url");
      if (!url) return url.error();
      auto signature = string_member(entry, "signature");
      if (!signature) return signature.error();
      r.platforms[key] = {std::move(*url), std::move(*signature)};
    }
  } else {
    auto url = url_member(j, "url");
    if (!url) return url.error();
    auto signature = string_member(j, "signature");
    if (!signature) return signature.error();
    r.platforms[""] = {std::move(*url), std::move(*signature)};
  }
  return r;
}

std::size_t json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it stay uncounted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result can exceed `limit` by one at most: with a limit of 64, deeper text answers 65.
      // Callers therefore have to test for more than the limit.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The `depth > 0` guard above keeps surplus closing brackets from wrapping the unsigned
      // counter.
      --depth;
    }
  }
  return deepest;
}

}  // namespace quorlan::updater
