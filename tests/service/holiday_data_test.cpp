// The generated holiday data: known days and whole subdivision calendars
// compared with what the date-holidays package itself answers, country names as
// the API serves them, and malformed files refused with a clear error.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "holiday_data.h"

namespace quorlan::service {
namespace {

using Json = nlohmann::json;
using Entry = std::tuple<std::string, std::string, std::string>;  // date, name, type

// A path that cannot be opened gives an empty string here, with no error of its own; the JSON
// parser then throws on the empty text, so the calling test still fails.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first call loads the file and later calls return the same object, so the tests share one
// parse and must treat it as read-only. A failed load throws out of the initializer, which leaves
// the static unset, and the next call tries again.
const HolidayData& data() {
  static const HolidayData loaded = [] {
    auto d = load_holiday_data(QUORLAN_HOLIDAY_DATA);
    if (!d) throw std::runtime_error(d.error().message);
    // The move takes the value out of the result, so the full list of records is not copied.
    return std::move(*d);
  }();
  return loaded;
}

// The package's answer to queries "CC:STATE:YEAR" (STATE may be empty).
Json ask_package(const std::vector<std::string>& queries) {
  // The command goes through a shell. Each query is put in single quotes, so a query must not
  // contain a single quote itself. Callers pass their queries in one batch because each call
  // starts a new process.
  std::string command =
      std::string(QUORLAN_NODE) + " " + QUORLAN_SOURCE_DIR + "/tests/service/holidays_query.mjs";
  for (const auto& q : queries) command += " '" + q + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The output is read to its end before this wait, as a child blocked on a full pipe would not
  // exit. The value is a wait status, not the bare exit code: a script that exits with 1 shows up
  // as 256 in the message.
  int status = pclose(pipe);
  if (status != 0)
    throw std::runtime_error(command + " failed with status " + std::to_string(status));
  // The callers index the result by the query text, and under each key expect a list of [date,
  // name, type] arrays.
  return Json::parse(out);
}

// The days a person in `country` and `subdivision` (empty: none) has off in `year`.
std::set<Entry> days_of(const std::string& country, const std::string& subdivision, int year) {
  // A set makes the comparison independent of the order of records, and identical entries count
  // once.
  std::set<Entry> out;
  for (const auto& r : data().records) {
    if (r.country_code != country) continue;
    // An empty subdivision on a record means the whole country, so it passes for any place asked
    // about. For GB and SCT the nationwide and SCT records stay and an ENG record is dropped; with
    // no subdivision asked for, just the nationwide ones remain.
    if (!r.subdivision.empty() && r.subdivision != subdivision) continue;
    if (static_cast<int>(date::year_month_day(r.date).year()) != year) continue;
    out.emplace(format_day(r.date), r.name, r.type);
  }
  return out;
}

// Filters the package's answer down to public holidays. days_of does not filter by type, so a
// whole-calendar comparison also fails if our data holds another type for that place.
std::set<Entry> public_days(const Json& answer) {
  std::set<Entry> out;
  for (const auto& h : answer)
    if (h[2] == "public") out.emplace(h[0], h[1], h[2]);
  return out;
}

TEST(HolidayData, CoversManyCountriesWithTheirSubdivisionsForThreeYears) {
  const auto& d = data();
  // Stops the test here on a wrong count, since the next lines index the second and third year.
  ASSERT_EQ(d.years.size(), 3u);
  EXPECT_EQ(d.years[1], d.years[0] + 1);
  EXPECT_EQ(d.years[2], d.years[0] + 2);
  EXPECT_GE(d.countries.size(), 100u);
  // Collects country codes in a set, so a country with many regional records counts once towards
  // the minimum of 20.
  std::set<std::string> with_regional_days;
  for (const auto& r : d.records)
    if (!r.subdivision.empty()) with_regional_days.insert(r.country_code);
  EXPECT_GE(with_regional_days.size(), 20u);
  for (const char* code : {"GB", "DE", "US", "AU", "BR", "IN", "CH"})
    EXPECT_TRUE(with_regional_days.count(code)) << code;
}

TEST(HolidayData, CountryNamesAreTheOnesTheApiServes) {
  auto seed = Json::parse(read_text(std::string(QUORLAN_SOURCE_DIR) + "/service/seed/team.json"));
  // Without this check an empty list would let the loop below pass having compared nothing.
  ASSERT_FALSE(seed["holiday_calendars"].empty());
  for (const auto& cal : seed["holiday_calendars"]) {
    std::string code = cal["country_code"];
    SCOPED_TRACE(code);
    auto it = std::find_if(data().countries.begin(), data().countries.end(),
                           [&](const HolidayCountry& c) { return c.code == code; });
    ASSERT_NE(it, data().countries.end());
    EXPECT_EQ(it->name, cal["country"].get<std::string>());
  }
}

// For example, Easter Sunday 2026 is 5 April, so the expected day is 2026-04-03.
TEST(HolidayData, GoodFridayIsNationwideTwoDaysBeforeEaster) {
  for (int year : data().years) {
    for (const char* country : {"GB", "DE"}) {
      SCOPED_TRACE(std::string(country) + " " + std::to_string(year));
      std::vector<HolidayRecord> found;
      for (const auto& r : data().records)
        if (r.country_code == country && r.name == "Good Friday" &&
            date::year_month_day(r.date).year() == date::year(year))
          found.push_back(r);
      // Exactly one record may match: a nationwide day stored once for each subdivision would be
      // found several times and fail here.
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].subdivision, "");
      EXPECT_EQ(format_day(found[0].date), format_day(easter_sunday(year) - date::days(2)));
    }
  }
}

TEST(HolidayData, KnownDaysMatchThePackage) {
  struct Case {
    std::string country, subdivision, name;
    bool regional;  // only some subdivisions have it
  };
  // Names are compared byte for byte, so the curly apostrophes must stay as the package writes
  // them. Summer bank holiday is listed for both SCT and ENG because each has its own regional
  // record, and the dates are compared too.
  const Case cases[] = {
      {"GB", "ENG", "Good Friday", false},
      {"GB", "SCT", "St Andrew’s Day", true},
      {"GB", "SCT", "January 2nd", true},
      {"GB", "SCT", "Summer bank holiday", true},
      {"GB", "ENG", "Summer bank holiday", true},
      {"GB", "NIR", "St Patrick’s Day", true},
      {"DE", "BY", "Epiphany", true},
      {"DE", "BY", "Corpus Christi", true},
      {"DE", "SN", "Day of Prayer and Repentance", true},
      {"DE", "BE", "International Women’s Day", true},
      {"DE", "BE", "Whit Monday", false},
      {"US", "CA", "Thanksgiving Day", false},
      {"AU", "NT", "Picnic Day", true},
  };
  int year = data().years[1];
  // Built in the order of the cases, so queries[i] is the key of the answer to cases[i]. Cases for
  // the same place repeat a key, which does no harm.
  std::vector<std::string> queries;
  for (const auto& c : cases)
    queries.push_back(c.country + ":" + c.subdivision + ":" + std::to_string(year));
  Json answers = ask_package(queries);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.country + "-" + c.subdivision + " " + c.name);
    std::set<Entry> expected, ours;
    for (const auto& e : public_days(answers[queries[i]]))
      if (std::get<1>(e) == c.name) expected.insert(e);
    for (const auto& e : days_of(c.country, c.subdivision, year))
      if (std::get<1>(e) == c.name) ours.insert(e);
    // Two empty sets would be equal, so a misspelt name would pass the next check without this
    // one.
    EXPECT_FALSE(expected.empty()) << "the package has no such day";
    EXPECT_EQ(ours, expected);
    // These flags look at the whole country, not just the subdivision of the case. A regional case
    // therefore fails if the day also exists as a nationwide record, and a nationwide case fails
    // if any subdivision repeats it.
    bool nationwide = false, regional = false;
    for (const auto& r : data().records)
      if (r.country_code == c.country && r.name == c.name &&
          date::year_month_day(r.date).year() == date::year(year)) {
        (r.subdivision.empty() ? nationwide : regional) = true;
        if (!r.subdivision.empty()) {
          EXPECT_FALSE(r.subdivision_name.empty());
        }
      }
    EXPECT_EQ(regional, c.regional);
    EXPECT_EQ(nationwide, !c.regional);
  }
  // Regional days stay in their regions.
  for (const auto& e : days_of("DE", "BE", year)) EXPECT_NE(std::get<1>(e), "Epiphany");
  for (const auto& e : days_of("GB", "ENG", year)) EXPECT_NE(std::get<1>(e), "St Andrew’s Day");
}

TEST(HolidayData, WholeCalendarsOfSubdivisionsMatchThePackage) {
  // Places whose holidays each last one day, so the package's list and ours
  // compare entry by entry.
  const std::pair<std::string, std::string> places[] = {
      {"GB", "SCT"}, {"GB", "ENG"}, {"DE", "BY"}, {"DE", "BE"}, {"US", "CA"},
      {"AU", "NT"},  {"CH", "ZH"},  {"JP", ""},   {"FR", ""},
  };
  std::vector<std::string> queries;
  for (int year : data().years)
    for (const auto& [country, sub] : places)
      queries.push_back(country + ":" + sub + ":" + std::to_string(year));
  Json answers = ask_package(queries);
  // Steps through the queries in the order they were built, years outside and places inside. Both
  // pairs of loops must keep that same order, or a place would be compared with another's answer.
  size_t q = 0;
  for (int year : data().years) {
    for (const auto& [country, sub] : places) {
      SCOPED_TRACE(queries[q]);
      // Equality of the sets catches missing days, extra days, and differences in date, name or
      // type. A place without a subdivision has a key such as JP::2026.
      EXPECT_EQ(days_of(country, sub, year), public_days(answers[queries[q]]));
      ++q;
    }
  }
}

// A small valid file, and the errors of files made wrong in one place each.
const char* kFixture = R"({
  "format": "quorlan-holidays", "version": 1, "source": "date-holidays 3.39.2",
  "years": [2026, 2027],
  "countries": [
    {"code": "GB", "name": "United Kingdom",
     "subdivisions": [["ENG", "England"], ["SCT", "Scotland"]],
     "holidays": [["2026-04-03", "Good Friday", "public"],
                  ["2026-11-30", "St Andrew's Day", "public", ["SCT"]],
                  ["2027-03-29", "Easter Monday", "public", ["ENG", "SCT"]]]},
    {"code": "JP", "name": "Japan", "subdivisions": [],
     "holidays": [["2027-01-01", "New Year's Day", "public"]]}
  ]
})";

TEST(HolidayData, ParsesAFileIntoOneRecordPerPlaceAndDay) {
  auto d = parse_holiday_data(kFixture);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->source, "date-holidays 3.39.2");
  EXPECT_EQ(d->years, (std::vector<int>{2026, 2027}));
  ASSERT_EQ(d->countries.size(), 2u);
  EXPECT_EQ(d->countries[0].subdivisions[1],
            (std::pair<std::string, std::string>{"SCT", "Scotland"}));
  std::vector<std::string> records;
  for (const auto& r : d->records)
    records.push_back(r.country_code + "|" + r.country + "|" + r.subdivision + "|" +
                      r.subdivision_name + "|" + format_day(r.date) + "|" + r.name + "|" + r.type);
  // Four holidays become five records: Easter Monday names two subdivisions and yields one record
  // for each, in the order listed. The order of the file is part of what is checked.
  EXPECT_EQ(records, (std::vector<std::string>{
                         "GB|United Kingdom|||2026-04-03|Good Friday|public",
                         "GB|United Kingdom|SCT|Scotland|2026-11-30|St Andrew's Day|public",
                         "GB|United Kingdom|ENG|England|2027-03-29|Easter Monday|public",
                         "GB|United Kingdom|SCT|Scotland|2027-03-29|Easter Monday|public",
                         "JP|Japan|||2027-01-01|New Year's Day|public",
                     }));
}

TEST(HolidayData, RefusesAMalformedFileSayingWhereAndWhat) {
  struct Case {
    const char* name;
    // Only the first match is replaced, so the text must be specific enough to hit the intended
    // place. The closing bracket in ["SCT"] skips the subdivision list and finds St Andrew's Day,
    // and the 2027 after "holidays" picks the list of JP, as that of GB starts with 2026.
    std::string from, to;  // one replacement in the fixture
    // Left empty for the case that is not JSON, where the message ends in the parser's own wording
    // and just its beginning is compared.
    std::string expected;  // the whole message
  };
  const Case cases[] = {
      {"not JSON", "\"years\"", "years", ""},
      {"another format", "quorlan-holidays", "something-else",
       "holiday data: format: \"something-else\" is not \"quorlan-holidays\""},
      {"newer version", "\"version\": 1", "\"version\": 2",
       "holiday data: version: 2 is newer than this service reads (1); rebuild the service"},
      {"no years", "[2026, 2027]", "[]", "holiday data: years: should be a non-empty list"},
      {"not a day", "2026-11-30", "2026-11-31",
       "holiday data: countries[0] (GB).holidays[1][0]: \"2026-11-31\" is not a date (YYYY-MM-DD)"},
      {"outside the years", "2027-01-01", "2029-01-01",
       "holiday data: countries[1] (JP).holidays[0][0]: \"2029-01-01\" is outside the file's "
       "years"},
      {"unknown subdivision", "[\"SCT\"]", "[\"WLS\"]",
       "holiday data: countries[0] (GB).holidays[1][3]: \"WLS\" is not a subdivision of GB"},
      {"unknown type", "\"Good Friday\", \"public\"", "\"Good Friday\", \"feast\"",
       "holiday data: countries[0] (GB).holidays[0][2]: \"feast\" is not a holiday type"},
      {"empty name", "\"Good Friday\"", "\"\"",
       "holiday data: countries[0] (GB).holidays[0][1]: should be a non-empty text, not \"\""},
      {"short entry", "[\"2026-04-03\", \"Good Friday\", \"public\"]", "[\"2026-04-03\"]",
       "holiday data: countries[0] (GB).holidays[0]: should be [date, name, type] or [date, "
       "name, type, [subdivisions]]"},
      {"bad country code", "\"code\": \"JP\"", "\"code\": \"Japan\"",
       "holiday data: countries[1].code: \"Japan\" is not a two-letter country code"},
      {"country twice", "\"code\": \"JP\"", "\"code\": \"GB\"",
       "holiday data: countries[1] (GB): the country is listed twice"},
      {"subdivision twice", "[\"SCT\", \"Scotland\"]", "[\"ENG\", \"Scotland\"]",
       "holiday data: countries[0].subdivisions[1]: \"ENG\" is listed twice"},
      {"missing holidays", "\"holidays\": [[\"2027", "\"days\": [[\"2027",
       "holiday data: countries[1] (JP): \"holidays\" is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the faults do not add up.
    std::string text = kFixture;
    auto at = text.find(c.from);
    // Catches a case whose text no longer occurs in the fixture after an edit; replacing at npos
    // would throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    auto d = parse_holiday_data(text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code, ErrorCode::invalid_argument);
    if (c.expected.empty())
      EXPECT_EQ(d.error().message.rfind("holiday data is not JSON: ", 0), 0u) << d.error().message;
    else
      EXPECT_EQ(d.error().message, c.expected);
  }
  // A file that cannot be read has a different error code from one with bad content, and the
  // message carries the system's reason.
  auto missing = load_holiday_data("/nonexistent/holidays.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::io);
  EXPECT_EQ(missing.error().message,
            "cannot read the holiday data /nonexistent/holidays.json: No such file or directory");
  std::string path = ::testing::TempDir() + "/truncated-holidays.json";
  // The first 200 characters end inside the document with its brackets still open. The unnamed
  // stream is destroyed at the end of this statement, which flushes and closes the file before it
  // is loaded below.
  std::ofstream(path) << std::string(kFixture).substr(0, 200);
  auto truncated = load_holiday_data(path);
  ASSERT_FALSE(truncated);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  // Unlike the errors of parse_holiday_data, this one names the path.
  EXPECT_EQ(truncated.error().message.rfind("the holiday data " + path + " is not JSON: ", 0), 0u)
      << truncated.error().message;
  std::remove(path.c_str());
}

TEST(HolidayData, ChoosesYearsAndNamesTheOnesItLacks) {
  struct Case {
    const char* text;
    std::vector<int> years;  // empty: refused
  };
  // Accepted years come back sorted and without repeats: 2028,2026,2028 gives 2026 and 2028. A
  // range includes both ends, so 2026-2026 is one year, while a reversed or open range, two-digit
  // years, an empty item and the 21 years of 2026-2046 are refused.
  const Case cases[] = {
      {"2026-2028", {2026, 2027, 2028}},
      {"2027", {2027}},
      {"2028,2026,2028", {2026, 2028}},
      {"2026-2026", {2026}},
      {"2028-2026", {}},
      {"2026-", {}},
      {"26-28", {}},
      {"2026,,2027", {}},
      {"", {}},
      {"2026-2046", {}},
      {"twenty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto years = parse_years(c.text);
    if (c.years.empty()) {
      ASSERT_FALSE(years);
      EXPECT_EQ(years.error().code, ErrorCode::invalid_argument);
    } else {
      ASSERT_TRUE(years) << years.error().message;
      EXPECT_EQ(*years, c.years);
    }
  }

  auto d = parse_holiday_data(kFixture);
  ASSERT_TRUE(d);
  auto of_2027 = records_of_years(*d, {2027});
  ASSERT_TRUE(of_2027);
  std::vector<std::string> names;
  for (const auto& r : *of_2027) names.push_back(r.country_code + " " + r.name);
  // Easter Monday appears twice because the filter works on records, and ENG and SCT have one
  // each.
  EXPECT_EQ(names, (std::vector<std::string>{"GB Easter Monday", "GB Easter Monday",
                                             "JP New Year's Day"}));
  // One covered year is not enough: 2027 is in the file, yet the whole request is refused. The
  // message names just the lacking years, 2028 and 2029, while the command it suggests spans all
  // the years asked for, 2027-2029.
  auto beyond = records_of_years(*d, {2027, 2028, 2029});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message,
            "the holiday data has no holidays for 2028, 2029 (it covers 2026, 2027); rebuild the "
            "service, or make a file for those years with node service/holidays/generate.mjs "
            "--out FILE --years 2027-2029");
}

}  // namespace
}  // namespace quorlan::service
