/*
 * Turns date texts, relative expressions and holiday rules into calendar days, and finds
 * daylight-saving changes in the zone database. Most parsing follows one pattern: the shape and
 * length of a text are checked first, so that the number conversions behind them can be
 * dereferenced without a test. holiday_in_year builds on the other helpers, passing date
 * expressions to eval_date_expr and Easter rules to easter_sunday. No function reads the clock;
 * callers pass in today or a time point.
 */
#include "dates.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <date/tz.h>

namespace quorlan::service {
namespace {

using namespace std::chrono_literals;

// Refuses empty text and signs. The sign matters for to_int<int>, which would accept "-123" as a
// number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Gives nothing unless the whole text is a number that fits Int. Callers that dereference the
// result at once rely on having checked the digits and their count before.
template <class Int>
std::optional<Int> to_int(std::string_view s) {
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    // locate_zone throws for a name it does not know; callers here get a null pointer instead. The
    // zone belongs to the library's database and must not be freed.
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Keeps the day of month when the target month has it, else its last day.
Day clamp_day(date::year_month ym, unsigned day) {
  auto last = date::year_month_day_last(ym.year(), date::month_day_last(ym.month()));
  unsigned d = std::min(day, static_cast<unsigned>(last.day()));
  return date::sys_days(date::year_month_day(ym.year(), ym.month(), date::day(d)));
}

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday comes first because date::weekday counts it as 0, so an index from here can be used
// directly. A month index needs 1 added.
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

template <size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names, std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<unsigned>(i);
  return std::nullopt;
}

}  // namespace

std::string format_day(Day day) { return date::format("%F", day); }

std::string format_utc(TimePoint t) {
  // Without the floor to whole seconds, %T would also print the fraction of the clock's finer
  // ticks.
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<Day> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  date::year_month_day ymd{date::year(*to_int<int>(y)), date::month(*to_int<unsigned>(m)),
                           date::day(*to_int<unsigned>(d))};
  // Digits alone let "2023-02-30" through; ok() refuses it.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

bool is_known_zone(std::string_view name) { return find_zone(name) != nullptr; }

Day local_day(TimePoint t, std::string_view zone) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  if (const auto* tz = find_zone(zone)) {
    auto info = tz->get_info(secs);
    // Shifting by the offset before cutting to days gives the local date: 02:00 UTC at offset -5h
    // becomes 21:00 of the day before.
    return std::chrono::floor<date::days>(secs + info.offset);
  }
  return std::chrono::floor<date::days>(secs);
}

std::string machine_zone() {
  if (const char* env = std::getenv("TZ")) {
    std::string_view name = env;
    // POSIX allows a colon before the value of TZ, and the zone database does not know names with
    // it.
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (is_known_zone(name)) return std::string(name);
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

Result<Day> eval_date_expr(std::string_view expr, Day today) {
  if (auto day = parse_day(expr)) return *day;
  constexpr std::string_view kToday = "today";
  if (expr.substr(0, kToday.size()) != kToday)
    return make_error("not a date (YYYY-MM-DD) or a relative date (today+1d, today-3y): \"" +
                      std::string(expr) + "\"");
  Day day = today;
  std::string_view rest = expr.substr(kToday.size());
  // Terms apply from left to right, and the order can matter. From 2023-01-30, "+1m+1d" goes by
  // 02-28 to 03-01, but "+1d+1m" goes by 01-31 to 02-28.
  while (!rest.empty()) {
    char sign = rest.front();
    size_t i = 1;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    // Here i is the index of the unit, so i == 1 means no digits and i >= rest.size() means no
    // unit. The limit of 7 allows six digits, which keeps the conversion to int below from
    // failing.
    if ((sign != '+' && sign != '-') || i == 1 || i >= rest.size() || i > 7)
      return make_error("bad term in relative date \"" + std::string(expr) + "\"");
    int n = *to_int<int>(rest.substr(1, i - 1)) * (sign == '-' ? -1 : 1);
    char unit = rest[i];
    // Taken anew for each term, because the term before may have changed the month or the year.
    date::year_month_day ymd{day};
    switch (unit) {
      case 'd':
        day += date::days(n);
        break;
      case 'm':
        day = clamp_day(date::year_month(ymd.year(), ymd.month()) + date::months(n),
                        static_cast<unsigned>(ymd.day()));
        break;
      case 'y':
        day = clamp_day(date::year_month(ymd.year() + date::years(n), ymd.month()),
                        static_cast<unsigned>(ymd.day()));
        break;
      default:
        return make_error("unit must be d, m or y in relative date \"" + std::string(expr) + "\"");
    }
    rest.remove_prefix(i + 1);
  }
  return day;
}

Day easter_sunday(int year) {
  // Anonymous Gregorian algorithm (Meeus/Jones/Butcher).
  int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  // h is at most 29 and k at most 3, so the 32 keeps the left side of % from going negative.
  int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  // 114 is 3 * 31 + 21, so a zero h, l and m give March 22, the earliest Easter. For 2024, h is 4,
  // l is 5 and m is 0: the sum 123 gives month 3 and day 123 % 31 + 1 = 31, March 31.
  int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return date::sys_days(date::year(year) / date::month(static_cast<unsigned>(month)) /
                        date::day(static_cast<unsigned>(day)));
}

// Tries the rule forms in turn. An error means the rule itself is malformed; an empty result means
// it is valid but has no day in this year.
Result<std::optional<Day>> holiday_in_year(std::string_view rule, int year, Day today) {
  using Out = std::optional<Day>;
  const std::string bad = "bad holiday rule \"" + std::string(rule) + "\"";
  // MM-DD
  if (rule.size() == 5 && rule[2] == '-' && all_digits(rule.substr(0, 2)) &&
      all_digits(rule.substr(3, 2))) {
    unsigned m = *to_int<unsigned>(rule.substr(0, 2)), d = *to_int<unsigned>(rule.substr(3, 2));
    if (m < 1 || m > 12 || d < 1 || d > 31) return make_error(bad);
    // Checking against a leap year separates the two outcomes: "02-30" is an error in every year,
    // while "02-29" passes and is merely empty in a common year.
    date::year_month_day leap{date::year(2000), date::month(m), date::day(d)};
    if (!leap.ok()) return make_error(bad);
    date::year_month_day ymd{date::year(year), date::month(m), date::day(d)};
    return ymd.ok() ? Out(date::sys_days(ymd)) : Out();
  }
  // easter, easter+N, easter-N
  constexpr std::string_view kEaster = "easter";
  if (rule.substr(0, kEaster.size()) == kEaster) {
    auto rest = rule.substr(kEaster.size());
    int offset = 0;
    if (!rest.empty()) {
      // The size limit of 4 leaves a sign and at most three digits.
      if ((rest[0] != '+' && rest[0] != '-') || !all_digits(rest.substr(1)) || rest.size() > 4)
        return make_error(bad);
      offset = *to_int<int>(rest.substr(1)) * (rest[0] == '-' ? -1 : 1);
    }
    return Out(easter_sunday(year) + date::days(offset));
  }
  // <nth> <weekday> of <month>
  if (rule.size() == 14 || rule.size() == 15) {
    auto nth_text = rule.substr(0, rule.find(' '));
    auto rest = rule.substr(nth_text.size());
    if (rest.size() == 11 && rest[0] == ' ' && rest.substr(4, 4) == " of ") {
      auto wd = index_of(kWeekdays, rest.substr(1, 3));
      auto mon = index_of(kMonths, rest.substr(8, 3));
      static constexpr std::array<std::string_view, 6> kNth = {"1st", "2nd", "3rd",
                                                               "4th", "5th", "last"};
      auto nth = index_of(kNth, nth_text);
      if (wd && mon && nth) {
        auto ym = date::year(year) / date::month(*mon + 1);
        date::weekday w{*wd};
        // Index 5 is "last". The others are one less than their ordinal, hence the + 1 below; a
        // "5th" that the month lacks gives an empty result.
        if (*nth == 5) return Out(date::sys_days(ym / date::weekday_last(w)));
        date::year_month_weekday ymw{ym.year(), ym.month(), date::weekday_indexed(w, *nth + 1)};
        return ymw.ok() ? Out(date::sys_days(ymw)) : Out();
      }
    }
  }
  // A date expression names one day; it belongs to its own year only.
  if (rule.substr(0, 5) == "today" || parse_day(rule)) {
    auto day = eval_date_expr(rule, today);
    if (!day) return make_error(bad + ": " + day.error().message);
    // On December 31, "today+1d" therefore counts for the next year and is empty for the current
    // one.
    if (date::year_month_day(*day).year() != date::year(year)) return Out();
    return Out(*day);
  }
  return make_error(bad);
}

Result<std::vector<DstTransition>> dst_transitions(std::string_view zone, TimePoint from,
                                                   TimePoint to) {
  const auto* tz = find_zone(zone);
  if (!tz) return make_error("unknown time zone \"" + std::string(zone) + "\"");
  std::vector<DstTransition> out;
  auto start = std::chrono::floor<std::chrono::seconds>(from);
  auto stop = std::chrono::floor<std::chrono::seconds>(to);
  // Starting a second early finds a change that happens exactly at `from`.
  auto info = tz->get_info(start - std::chrono::seconds(1));
  // Each info covers a period up to but excluding its end, so looking up info.end gives the period
  // after it, and the loop moves from change to change.
  while (info.end < stop) {
    auto next = tz->get_info(info.end);
    bool dst_flag_changed = (info.save != 0min) != (next.save != 0min);
    // Both tests are needed: a change of offset alone is a new standard time, and a change of the
    // flag alone does not move the clocks.
    if (dst_flag_changed && next.offset != info.offset && info.end >= start) {
      auto delta = next.offset - info.offset;
      // The date uses the offset before the change, so clocks going from 00:00 back to 23:00 count
      // under the day that 00:00 begins. Direction and size come from the offsets: -5h to -4h is
      // 3600 s, forward by 1.0.
      out.push_back(DstTransition{std::chrono::floor<date::days>(info.end + info.offset), info.end,
                                  delta > 0s, static_cast<double>(delta.count()) / 3600.0});
    }
    info = next;
  }
  return out;
}

}  // namespace quorlan::service
