/*
 * Turns the holiday document's JSON text into HolidayData and picks records out of it by year.
 * load_holiday_data() reads a file and hands its text to parse_holiday_data(), which parses the
 * JSON and lets parse_document() walk it: first the head fields and the years, then each country
 * through parse_country() and parse_holidays(). The walkers throw Bad at the first wrong value,
 * and parse_holiday_data() turns that into an error Result. parse_years() and records_of_years()
 * work after loading: one reads the wanted years from text, the other selects their records.
 */
#include "holiday_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quorlan::service {
namespace {

using PlainJson = nlohmann::json;

constexpr const char* kFormat = "quorlan-holidays";
// The newest layout parse_document() accepts; a document with a higher number is refused, not read
// in part.
constexpr int kVersion = 1;
const std::set<std::string> kTypes = {"public", "bank", "optional", "school", "observance"};

// A failure while walking the document: the place (as a path) and what is wrong.
struct Bad {
  std::string where, what;
};

// Returns a reference into `object`, so the document must outlive it. An absent key throws Bad
// with the path of the object, not of the key.
const PlainJson& member(const PlainJson& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw Bad{where, std::string("\"") + key + "\" is missing"};
  return *it;
}

// The type test must come before get(): a wrong type there would throw nlohmann's own exception,
// which parse_holiday_data() does not catch.
std::string text_at(const PlainJson& j, const std::string& where) {
  if (!j.is_string() || j.get_ref<const std::string&>().empty())
    throw Bad{where, "should be a non-empty text, not " + j.dump()};
  return j.get<std::string>();
}

// Lengths `min` and `max` are both included, and lower-case letters fail, so "SCT" passes for 1 to
// 16 but "sct" does not.
bool is_code(const std::string& s, size_t min, size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// Reads a country without its holidays. The subdivisions keep the document's order, and an empty
// list is accepted.
HolidayCountry parse_country(const PlainJson& cj, const std::string& where) {
  if (!cj.is_object()) throw Bad{where, "should be an object"};
  HolidayCountry c;
  c.code = text_at(member(cj, "code", where), where + ".code");
  if (c.code.size() != 2 || !is_code(c.code, 2, 2))
    throw Bad{where + ".code", "\"" + c.code + "\" is not a two-letter country code"};
  c.name = text_at(member(cj, "name", where), where + ".name");
  const PlainJson& subs = member(cj, "subdivisions", where);
  if (!subs.is_array()) throw Bad{where + ".subdivisions", "should be a list"};
  std::set<std::string> seen;
  for (size_t i = 0; i < subs.size(); ++i) {
    std::string at = where + ".subdivisions[" + std::to_string(i) + "]";
    const PlainJson& s = subs[i];
    if (!s.is_array() || s.size() != 2) throw Bad{at, "should be [code, name]"};
    std::string code = text_at(s[0], at);
    if (!is_code(code, 1, 16)) throw Bad{at, "\"" + code + "\" is not a subdivision code"};
    // insert() reports false for a code already seen. Codes must be unique within a country
    // because parse_holidays() looks names up by code.
    if (!seen.insert(code).second) throw Bad{at, "\"" + code + "\" is listed twice"};
    c.subdivisions.emplace_back(code, text_at(s[1], at));
  }
  return c;
}

// Appends to `out`, which all countries share, so records stay in document order. `c` must already
// hold its subdivisions, since regional holidays are checked against them.
void parse_holidays(const PlainJson& cj, const HolidayCountry& c, const std::set<int>& years,
                    const std::string& where, std::vector<HolidayRecord>& out) {
  const PlainJson& list = member(cj, "holidays", where);
  if (!list.is_array()) throw Bad{where + ".holidays", "should be a list"};
  std::map<std::string, std::string> names(c.subdivisions.begin(), c.subdivisions.end());
  for (size_t i = 0; i < list.size(); ++i) {
    std::string at = where + ".holidays[" + std::to_string(i) + "]";
    const PlainJson& h = list[i];
    if (!h.is_array() || h.size() < 3 || h.size() > 4)
      throw Bad{at, "should be [date, name, type] or [date, name, type, [subdivisions]]"};
    std::string date_text = text_at(h[0], at + "[0]");
    auto date = parse_day(date_text);
    if (!date) throw Bad{at + "[0]", "\"" + date_text + "\" is not a date (YYYY-MM-DD)"};
    int year = static_cast<int>(date::year_month_day(*date).year());
    // Keeps the rule that a record's year is always one of data.years. The reverse is not checked:
    // a listed year may have no records.
    if (!years.count(year))
      throw Bad{at + "[0]", "\"" + date_text + "\" is outside the file's years"};
    // The two empty texts are the subdivision's code and name; left empty, they mark a holiday of
    // the whole country.
    HolidayRecord r{
        c.code, c.name, "", "", *date, text_at(h[1], at + "[1]"), text_at(h[2], at + "[2]")};
    if (!kTypes.count(r.type)) throw Bad{at + "[2]", "\"" + r.type + "\" is not a holiday type"};
    if (h.size() == 3) {
      out.push_back(std::move(r));
      continue;
    }
    if (!h[3].is_array() || h[3].empty())
      throw Bad{at + "[3]", "should be a non-empty list of subdivision codes"};
    for (const auto& sj : h[3]) {
      std::string code = text_at(sj, at + "[3]");
      auto name = names.find(code);
      if (name == names.end())
        throw Bad{at + "[3]", "\"" + code + "\" is not a subdivision of " + c.code};
      // Copies `r` because the next code needs it unchanged. An entry ending in ["SCT", "NIR"]
      // gives two records that differ only in subdivision and its name; one without a fourth
      // element gives a single record.
      HolidayRecord regional = r;
      regional.subdivision = code;
      regional.subdivision_name = name->second;
      out.push_back(std::move(regional));
    }
  }
}

// Checks format and version before anything else, so that a document of another kind or a newer
// layout is reported as such and not as a missing field further down.
HolidayData parse_document(const PlainJson& root) {
  if (!root.is_object()) throw Bad{"the document", "should be an object"};
  const PlainJson& format = member(root, "format", "the document");
  if (format != kFormat)
    throw Bad{"format", format.dump() + " is not \"" + std::string(kFormat) + "\""};
  const PlainJson& version = member(root, "version", "the document");
  // Has to precede the get() calls below, which would throw something other than Bad for a text.
  if (!version.is_number_integer()) throw Bad{"version", "should be a number"};
  if (version.get<int>() > kVersion)
    throw Bad{"version", std::to_string(version.get<int>()) +
                             " is newer than this service reads (" + std::to_string(kVersion) +
                             "); rebuild the service"};
  if (version.get<int>() < 1) throw Bad{"version", version.dump() + " is not a version"};
  HolidayData data;
  data.source = text_at(member(root, "source", "the document"), "source");
  const PlainJson& years = member(root, "years", "the document");
  if (!years.is_array() || years.empty()) throw Bad{"years", "should be a non-empty list"};
  std::set<int> year_set;
  for (const auto& y : years) {
    if (!y.is_number_integer() || y.get<int>() < 1900 || y.get<int>() > 9999)
      throw Bad{"years", y.dump() + " is not a year"};
    // The set drops repeats and sorts, so data.years comes out ascending whatever the document's
    // order.
    year_set.insert(y.get<int>());
  }
  data.years.assign(year_set.begin(), year_set.end());
  const PlainJson& countries = member(root, "countries", "the document");
  if (!countries.is_array() || countries.empty())
    throw Bad{"countries", "should be a non-empty list"};
  std::set<std::string> codes;
  for (size_t i = 0; i < countries.size(); ++i) {
    std::string where = "countries[" + std::to_string(i) + "]";
    HolidayCountry c = parse_country(countries[i], where);
    where += " (" + c.code + ")";
    if (!codes.insert(c.code).second) throw Bad{where, "the country is listed twice"};
    // Must run before `c` is moved into data.countries, as it reads the code, name and
    // subdivisions from it.
    parse_holidays(countries[i], c, year_set, where, data.records);
    data.countries.push_back(std::move(c));
  }
  return data;
}

}  // namespace

quorlan::Result<HolidayData> parse_holiday_data(std::string_view text, const std::string& origin) {
  PlainJson root;
  try {
    root = PlainJson::parse(text);
  } catch (const PlainJson::parse_error& e) {
    return quorlan::make_error(quorlan::ErrorCode::invalid_argument,
                               origin + " is not JSON: " + e.what());
  }
  // Catches only Bad, so a walker has to check a value's type before it converts the value.
  try {
    return parse_document(root);
  } catch (const Bad& bad) {
    return quorlan::make_error(quorlan::ErrorCode::invalid_argument,
                               origin + ": " + bad.where + ": " + bad.what);
  }
}

quorlan::Result<HolidayData> load_holiday_data(const std::string& path) {
  // Binary mode passes the bytes to the JSON parser without line-end translation.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return quorlan::make_error(quorlan::ErrorCode::io, "cannot read the holiday data " + path +
                                                           ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  return parse_holiday_data(text.str(), "the holiday data " + path);
}

// A dash anywhere selects the range form, so the two forms cannot be mixed: in "2026-2028,2030"
// the part after the dash is not four digits and the text is refused.
quorlan::Result<std::vector<int>> parse_years(std::string_view text) {
  auto bad = [&] {
    return quorlan::make_error(quorlan::ErrorCode::invalid_argument,
                               "years \"" + std::string(text) +
                                   "\": write a range such as 2026-2028 or a list such as "
                                   "2026,2027");
  };
  // Gives 0 for anything that is not a year from 1900 to 9999; 0 can stand for failure because no
  // accepted year is 0. The digit test comes first so that stoi() cannot throw.
  auto year = [](std::string_view t) -> int {
    if (t.size() != 4 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    int y = std::stoi(std::string(t));
    return y >= 1900 ? y : 0;
  };
  std::set<int> years;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    int first = year(text.substr(0, dash)), last = year(text.substr(dash + 1));
    if (!first || !last || last < first) return bad();
    // Both ends count, so a difference of 19 is the largest allowed: 2026-2045 is 20 years and
    // passes, 2026-2046 is 21 and fails. Testing before the loop keeps 1900-9999 from being filled
    // in first.
    if (last - first >= 20)
      return quorlan::make_error(quorlan::ErrorCode::invalid_argument,
                                 "years \"" + std::string(text) + "\": at most 20 years");
    for (int y = first; y <= last; ++y) years.insert(y);
  } else {
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      // An empty piece is not a year, so an empty text, "2026," and "2026,,2027" are all refused.
      // After a trailing comma `start` equals the text's size, which substr() still allows.
      int y = year(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (!y) return bad();
      years.insert(y);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // Counted after repeats are dropped, so naming one year twice uses up one place.
    if (years.size() > 20)
      return quorlan::make_error(quorlan::ErrorCode::invalid_argument,
                                 "years \"" + std::string(text) + "\": at most 20 years");
  }
  return std::vector<int>(years.begin(), years.end());
}

// All or nothing: one year outside data.years fails the whole request. With no years asked for,
// the result is an empty list.
quorlan::Result<std::vector<HolidayRecord>> records_of_years(const HolidayData& data,
                                                             const std::vector<int>& years) {
  std::set<int> wanted(years.begin(), years.end());
  std::string missing;
  for (int y : wanted)
    if (std::find(data.years.begin(), data.years.end(), y) == data.years.end())
      missing += (missing.empty() ? "" : ", ") + std::to_string(y);
  if (!missing.empty()) {
    std::string have;
    for (int y : data.years) have += (have.empty() ? "" : ", ") + std::to_string(y);
    // The suggested range runs from the smallest to the largest wanted year, not just over the
    // missing ones. With data for 2026 to 2028 and 2028 and 2029 wanted, the text names 2029 as
    // missing and suggests 2028-2029.
    return quorlan::make_error(
        quorlan::ErrorCode::not_found,
        "the holiday data has no holidays for " + missing + " (it covers " + have +
            "); rebuild the service, or make a file for those years with "
            "node service/holidays/generate.mjs --out FILE --years " +
            std::to_string(*wanted.begin()) + "-" + std::to_string(*wanted.rbegin()));
  }
  std::vector<HolidayRecord> out;
  for (const auto& r : data.records)
    if (wanted.count(static_cast<int>(date::year_month_day(r.date).year()))) out.push_back(r);
  return out;
}

}  // namespace quorlan::service
