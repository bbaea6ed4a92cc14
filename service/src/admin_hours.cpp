// Working hours as the admin writes them, and the admin's aligned tables.
#include <algorithm>
#include <optional>

#include "admin_commands.h"

namespace quorlan::service::admin {
namespace {

// Monday comes first so that a range such as mon-fri runs upwards in index; the full names are
// also the keys of the parsed object.
const char* const kDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

// Takes a prefix of at least three letters: "tue", "tues" and "tuesday" all give 1. Three letters
// already tell the days apart, so the first match is the only one. Upper case does not match.
std::optional<int> day_index(const std::string& word) {
  for (int i = 0; i < 7; ++i)
    if (word.size() >= 3 && std::string(kDayNames[i]).rfind(word, 0) == 0) return i;
  return std::nullopt;
}

// The digits are checked before std::stoi, which would throw on other text. 24:00 passes so that
// hours can end at midnight; 24:01 and 9:00 do not.
bool is_time(const std::string& t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (t[i] < '0' || t[i] > '9') return false;
  int h = std::stoi(t.substr(0, 2)), m = std::stoi(t.substr(3));
  return m < 60 && (h < 24 || (h == 24 && m == 0));
}

std::vector<std::string> words(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  // The added separator flushes the last piece. Empty pieces are dropped, so a trailing ';' or
  // doubled spaces do no harm.
  for (char c : text + sep) {
    if (c == sep || (sep == ' ' && c == '\t')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace

Result<Json> parse_hours(const std::string& text) {
  auto fail = [&](const std::string& what) {
    return make_error(ErrorCode::invalid_argument, "--hours: \"" + text + "\": " + what);
  };
  if (text == "none") return Json();
  if (!text.empty() && text.front() == '{') {
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line turns into an error.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    // The JSON form needs full lower-case day names; the short forms of day_index are not accepted
    // here.
    for (const auto& [day, list] : j.items()) {
      if (std::find(std::begin(kDayNames), std::end(kDayNames), day) == std::end(kDayNames))
        return fail("\"" + day + "\" is not a day name");
      if (!list.is_array()) return fail(day + " needs a list of {start, end}");
      for (const auto& iv : list)
        if (!iv.is_object() || !iv.contains("start") || !iv.contains("end") ||
            !iv["start"].is_string() || !iv["end"].is_string() ||
            !is_time(iv["start"].get<std::string>()) || !is_time(iv["end"].get<std::string>()))
          return fail(day + " needs intervals {\"start\": \"HH:MM\", \"end\": \"HH:MM\"}");
    }
    return j;
  }
  Json out = Json::object();
  auto terms = words(text, ';');
  if (terms.empty()) return fail("no days and times");
  for (const auto& term : terms) {
    auto parts = words(term, ' ');
    if (parts.size() < 2)
      return fail("\"" + term + "\" needs days and times (mon-fri 09:00-17:00)");
    auto dash = parts[0].find('-');
    auto first = day_index(parts[0].substr(0, dash));
    // A lone day is a range of one. Ranges do not wrap round the week: fri-mon has last 0 below
    // first 4 and is refused.
    auto last = dash == std::string::npos ? first : day_index(parts[0].substr(dash + 1));
    if (!first || !last || *last < *first)
      return fail("\"" + parts[0] + "\" is not a day or a range of days (mon-fri)");
    Json intervals = Json::array();
    for (size_t i = 1; i < parts.size(); ++i) {
      auto d = parts[i].find('-');
      std::string start = parts[i].substr(0, d),
                  end = d == std::string::npos ? "" : parts[i].substr(d + 1);
      // A term without a dash, such as "09:00", leaves the end empty, and is_time refuses it.
      for (const auto& t : {start, end})
        if (!is_time(t)) return fail("\"" + t + "\" is not a time (HH:MM)");
      intervals.push_back({{"start", start}, {"end", end}});
    }
    for (int day = *first; day <= *last; ++day) {
      // Terms that name the same day add up: "mon-fri 09:00-12:00; mon 13:00-17:00" gives Monday
      // two intervals. A day seen for the first time starts as null and becomes a list.
      Json& list = out[kDayNames[day]];
      if (list.is_null()) list = Json::array();
      for (const auto& iv : intervals) list.push_back(iv);
    }
  }
  return out;
}

void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line;
    // The last cell of a row gets no padding, so lines have no trailing blanks from it; the others
    // are filled to the column width plus two.
    for (size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? row[i] + std::string(width[i] - row[i].size() + 2, ' ') : row[i];
    out << line << "\n";
  }
}

}  // namespace quorlan::service::admin
