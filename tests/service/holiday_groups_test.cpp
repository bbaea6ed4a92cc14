// Dated holidays grouped by country in the API's shape.
#include <gtest/gtest.h>

#include "holiday_groups.h"

namespace quorlan::service {
namespace {

// The day must be text that parse_day accepts, because its result is dereferenced without a check.
// The category is always "public", so no test here depends on it.
HolidayRecord record(const char* code, const char* country, const char* sub, const char* sub_name,
                     const char* day, const char* name) {
  return {code, country, sub, sub_name, *parse_day(day), name, "public"};
}

TEST(HolidayGroups, GroupsTheAskedCountriesHolidaysInTheTimeByDate) {
  // The rows are out of order on purpose: St Andrew's Day follows Christmas but must come out
  // first. The rows for 2025 and 2028 fall on either side of the range asked for, and Japan is
  // within it but not asked for.
  const std::vector<HolidayRecord> records = {
      record("GB", "United Kingdom", "", "", "2026-12-25", "Christmas Day"),
      record("GB", "United Kingdom", "SCT", "Scotland", "2026-11-30", "St Andrew's Day"),
      record("GB", "United Kingdom", "", "", "2025-12-25", "Christmas Day"),
      record("GB", "United Kingdom", "", "", "2028-01-03", "New Year's Day"),
      record("DE", "Germany", "BY", "Bayern", "2027-01-06", "Epiphany"),
      record("DE", "Germany", "BW", "Baden-Württemberg", "2027-01-06", "Epiphany"),
      record("JP", "Japan", "", "", "2027-01-01", "New Year's Day"),
      record("FR", "France", "", "", "2026-07-14", "Bastille Day"),
  };
  auto groups = holiday_groups(records, {"United Kingdom", "Germany", "France", "Nepal"},
                               *parse_day("2026-01-01"), *parse_day("2027-12-31"));
  // Groups come out by country name, not in the order asked, and Nepal, with no records, gets no
  // group. The two Epiphany rows share a date and keep their input order, BY before BW. Rows with
  // an empty subdivision omit both subdivision members.
  EXPECT_EQ(groups, nlohmann::ordered_json::parse(R"([
    {"country": "France", "country_code": "FR", "holidays": [
      {"date": "2026-07-14", "name": "Bastille Day"}]},
    {"country": "Germany", "country_code": "DE", "holidays": [
      {"date": "2027-01-06", "name": "Epiphany", "subdivision": "BY", "subdivision_alias": "Bayern"},
      {"date": "2027-01-06", "name": "Epiphany", "subdivision": "BW",
       "subdivision_alias": "Baden-Württemberg"}]},
    {"country": "United Kingdom", "country_code": "GB", "holidays": [
      {"date": "2026-11-30", "name": "St Andrew's Day", "subdivision": "SCT",
       "subdivision_alias": "Scotland"},
      {"date": "2026-12-25", "name": "Christmas Day"}]}
  ])"))
      << groups.dump(2);
  // An empty country list selects nothing; it does not mean every country.
  EXPECT_EQ(holiday_groups(records, {}, *parse_day("2026-01-01"), *parse_day("2027-12-31")),
            nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace quorlan::service
