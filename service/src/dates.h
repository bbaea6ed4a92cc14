#pragma once
// Calendar helpers of the service: date texts, relative date expressions of the
// seed, holiday rules and daylight-saving transitions from the system zone database.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "common/result.h"

namespace quorlan::service {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
using Day = date::sys_days;

// "YYYY-MM-DD".
std::string format_day(Day day);
// RFC 3339 in UTC with whole seconds, e.g. "2026-03-08T07:00:00Z".
std::string format_utc(TimePoint t);
// A strict "YYYY-MM-DD" that names a real day.
std::optional<Day> parse_day(std::string_view text);

// Whether the zone database knows this zone name.
bool is_known_zone(std::string_view name);
// The calendar date at `t` in `zone` (an unknown zone counts as UTC).
Day local_day(TimePoint t, std::string_view zone);
// The zone that "today" is reckoned in: $TZ when it names a known zone, else the
// system's zone, else UTC.
std::string machine_zone();

// A date expression of the seed: "YYYY-MM-DD", or "today" followed by any number of
// signed terms with a unit d, m or y ("today-3y", "today+1d", "today-2y+5d"). Adding
// months or years to a day the target month lacks gives that month's last day.
Result<Day> eval_date_expr(std::string_view expr, Day today);

// Gregorian Easter Sunday of a year.
Day easter_sunday(int year);

// A holiday rule: "MM-DD", "easter", "easter+N", "easter-N", "<nth> <weekday> of <month>"
// (nth: 1st 2nd 3rd 4th 5th last; weekday and month as three-letter English
// abbreviations), or a date expression (which falls in only one year). The result
// is empty when the rule has no day in that year (e.g. "02-29" in a common year).
Result<std::optional<Day>> holiday_in_year(std::string_view rule, int year, Day today);

struct DstTransition {
  Day local_date;        // wall-clock date in the zone when the change happens
  date::sys_seconds at;  // the instant of the change
  bool forward = false;  // clocks go forward (daylight-saving time starts)
  double hours = 0;      // signed size: +1, -1, +0.5 ...
};

// Daylight-saving transitions of `zone` with from <= at < to. The size of each
// comes from the offsets on both sides (the zone files only flag DST, they do not
// carry its size). Changes of the standard offset alone are not DST transitions.
Result<std::vector<DstTransition>> dst_transitions(std::string_view zone, TimePoint from,
                                                   TimePoint to);

}  // namespace quorlan::service
