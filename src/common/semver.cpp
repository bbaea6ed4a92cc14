/*
 * Parses version text into numbers and identifier lists, prints it back, and orders two versions.
 * Parsing cuts the text into core, pre-release and build parts first and then checks each part
 * strictly, so the first malformed piece ends it with an error naming that piece. Comparison
 * relies on those checks: identifiers are non-empty ASCII, and digit strings are compared as text,
 * so their length has no limit.
 */
#include "common/semver.h"

#include <algorithm>

namespace quorlan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// The empty test is needed because all_of is true for an empty range.
bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (s.empty())
    return make_error(std::string("empty string, expected a ") + what + " version number");
  if (!is_numeric(s))
    return make_error(std::string("unexpected character in ") + what + " version number: `" +
                      std::string(s) + "`");
  if (s.size() > 1 && s[0] == '0')
    return make_error(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers
    // the limit to 1844674407370955160 and fails.
    if (v > (UINT64_MAX - digit) / 10)
      return make_error(std::string("value of ") + what + " version number exceeds u64");
    v = v * 10 + digit;
  }
  return v;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  if (s.empty()) return make_error(std::string("empty identifier segment in ") + what);
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches a leading, trailing or doubled dot: "rc..1" yields "rc" and then an empty
    // identifier.
    if (id.empty()) return make_error(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return make_error(std::string("unexpected character in ") + what + " identifier `" +
                        std::string(id) + "`");
    // Applies to all-digit identifiers only: "01" is refused in a pre-release, while "0" and "0a"
    // pass. Build metadata may hold "01".
    if (pre_release && id.size() > 1 && id[0] == '0' && is_numeric(id))
      return make_error("invalid leading zero in pre-release identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric strings without leading zeros compare by length, then text; with
// leading zeros (build metadata allows them) the value decides first.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    const size_t nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  const std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros the longer string is the larger number, so "10" beats "9" although it
  // sorts first as text. Zero strips to an empty string and ranks lowest.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (const int c = sa.compare(sb); c != 0) return c <=> 0;
  // Equal values are told apart by their zeros, so "7" ranks below "007" and only identical
  // strings compare equal.
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool na = is_numeric(a[i]), nb = is_numeric(b[i]);
    // The first differing pair decides. "rc.2" ranks below "rc.10" because 2 and 10 compare as
    // numbers, and "1" ranks below "alpha" because a numeric identifier precedes an alphanumeric
    // one.
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb)
      c = compare_numeric(a[i], b[i]);
    else if (na != nb)
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  // When one list is a prefix of the other the shorter ranks first, so "rc" comes before "rc.1"
  // and an empty list before any other.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) {
    // Uses the text so far to spot the first identifier, which works because parsed identifiers
    // are never empty.
    if (!s.empty()) s += '.';
    s += id;
  }
  return s;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + join(pre);
  if (!build.empty()) s += "+" + join(build);
  return s;
}

Result<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return make_error("empty string, expected a semver version");
  std::string_view core = text, pre, build;
  bool has_pre = false, has_build = false;
  // The "+" has to be cut off before the search for "-", because build metadata may contain
  // hyphens: "1.0.0+a-b" has build "a-b" and no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first hyphen separates; later ones belong to the identifiers, as in "1.0.0-x-y" with
  // pre-release "x-y".
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  Version v;
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return n.error();
    *fields[i] = *n;
    if (i < 2 && dot == std::string_view::npos)
      return make_error(std::string("unexpected end of input while parsing ") + names[i + 1] +
                        " version number");
    if (i < 2) core = core.substr(dot + 1);
  }
  // The flag, not the text, tells "1.2.3-" from "1.2.3": the first has an empty pre-release and is
  // an error.
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return ids.error();
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return ids.error();
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // No pre-release ranks above any pre-release.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Here both lists are empty or neither is. The test above must come first, since
  // compare_identifiers alone would rank 1.0.0 below 1.0.0-rc.
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace quorlan
