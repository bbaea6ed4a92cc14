#pragma once
// The public-holiday data file made at build time by service/holidays/generate.mjs
// from the date-holidays package: every country with its subdivisions, for a few
// whole years. Parsing checks the whole document; a file that is not one gets an
// error naming the place and the value that are wrong.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "dates.h"

namespace quorlan::service {

// One holiday in one place on one day. A holiday that several subdivisions share
// gives one record per subdivision.
struct HolidayRecord {
  std::string country_code;      // "GB"
  std::string country;           // "United Kingdom", as the API names countries
  std::string subdivision;       // "SCT"; empty when the whole country has the day
  std::string subdivision_name;  // "Scotland"; empty likewise
  Day date;
  std::string name;  // "St Andrew's Day"
  std::string type;  // the package's type: "public" (the generator keeps no other)
};

struct HolidayCountry {
  std::string code, name;
  std::vector<std::pair<std::string, std::string>> subdivisions;  // code, name
};

struct HolidayData {
  std::string source;  // the package and version the file was made from
  std::vector<int> years;
  std::vector<HolidayCountry> countries;
  std::vector<HolidayRecord> records;  // in the file's order: by country, date, name
};

// Parses the file's text; `origin` names it in error messages.
quorlan::Result<HolidayData> parse_holiday_data(std::string_view text,
                                                const std::string& origin = "holiday data");

// Reads and parses the file at `path`.
quorlan::Result<HolidayData> load_holiday_data(const std::string& path);

// Years written "2026-2028" (both included) or "2026,2027"; sorted, without
// repeats, at most 20.
quorlan::Result<std::vector<int>> parse_years(std::string_view text);

// The records of the given years; an error naming the years the data lacks
// (and the years it has) when any is missing.
quorlan::Result<std::vector<HolidayRecord>> records_of_years(const HolidayData& data,
                                                             const std::vector<int>& years);

}  // namespace quorlan::service
