#pragma once
// Dated holidays (from the holiday data) in the shape the API serves them:
// one group per country, {country, country_code, holidays: [{date, name,
// subdivision?, subdivision_alias?}]}, each group's holidays by date.

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dates.h"
#include "holiday_data.h"

namespace quorlan::service {

// The groups of the countries named in `countries` (by name, as people list
// their country), with the holidays from `first` to `last` (both included), in
// the order of the countries' names. A country without holidays in that time
// gives no group.
nlohmann::ordered_json holiday_groups(const std::vector<HolidayRecord>& records,
                                      const std::set<std::string>& countries, Day first, Day last);

}  // namespace quorlan::service
