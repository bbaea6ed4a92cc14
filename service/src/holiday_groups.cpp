/*
 * Filters holiday records by country name and date, gathers them per country, sorts each group by
 * date and writes the groups as JSON.
 */
#include "holiday_groups.h"

#include <algorithm>
#include <map>

namespace quorlan::service {

nlohmann::ordered_json holiday_groups(const std::vector<HolidayRecord>& records,
                                      const std::set<std::string>& countries, Day first, Day last) {
  // Holds pointers into `records`, which must stay unchanged until the JSON is built. A country
  // enters the map only with its first matching record, so list.front() below always exists.
  std::map<std::string, std::vector<const HolidayRecord*>> by_country;
  for (const auto& r : records)
    if (countries.count(r.country) && r.date >= first && r.date <= last)
      by_country[r.country].push_back(&r);
  auto groups = nlohmann::ordered_json::array();
  for (auto& [country, list] : by_country) {
    // Stable, so holidays on the same day keep the order they have in `records`.
    std::stable_sort(list.begin(), list.end(), [](const HolidayRecord* a, const HolidayRecord* b) {
      return a->date < b->date;
    });
    nlohmann::ordered_json group;
    group["country"] = country;
    group["country_code"] = list.front()->country_code;
    group["holidays"] = nlohmann::ordered_json::array();
    for (const HolidayRecord* r : list) {
      nlohmann::ordered_json h;
      h["date"] = format_day(r->date);
      h["name"] = r->name;
      if (!r->subdivision.empty()) {
        h["subdivision"] = r->subdivision;
        h["subdivision_alias"] = r->subdivision_name;
      }
      group["holidays"].push_back(std::move(h));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace quorlan::service
