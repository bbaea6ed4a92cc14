// Calendar rules: DST transitions from the zone database, relative dates, holiday rules.
#include <gtest/gtest.h>

#include "dates.h"

namespace quorlan::service {
namespace {

using date::days;
using std::chrono::hours;

// Tests the calendar functions directly, without a running service: clock changes of a zone, date
// expressions, holiday rules and the local day of a moment. ymd builds the days used in the
// tables, and today is always passed in, so results do not depend on the machine's date. Most
// tests walk a table of inputs and expected text. Functions that can fail return a result, which
// is checked with ok() before its value is read.
Day ymd(int y, unsigned m, unsigned d) { return date::sys_days(date::year(y) / m / d); }

// One clock change: the local calendar day, the moment in UTC, whether clocks go forward, and the
// signed step in hours. The step is a double because Lord Howe Island moves by half an hour.
struct Expected {
  const char* date;
  const char* utc;
  bool forward;
  double hours;
};

// Local day and UTC day can differ. Lord Howe goes back at 02:00 on 5 April at UTC+11, which is
// 15:00 on 4 April in UTC. In October it goes forward at 02:00 from UTC+10:30, hence 15:30.
TEST(DstTransitions, KnownChangesOf2026) {
  struct Case {
    const char* zone;
    std::vector<Expected> changes;
  } cases[] = {
      {"America/New_York",
       {{"2026-03-08", "2026-03-08T07:00:00Z", true, 1},
        {"2026-11-01", "2026-11-01T06:00:00Z", false, -1}}},
      {"Europe/Berlin",
       {{"2026-03-29", "2026-03-29T01:00:00Z", true, 1},
        {"2026-10-25", "2026-10-25T01:00:00Z", false, -1}}},
      {"Australia/Lord_Howe",
       {{"2026-04-05", "2026-04-04T15:00:00Z", false, -0.5},
        {"2026-10-04", "2026-10-03T15:30:00Z", true, 0.5}}},
      {"Australia/Sydney",
       {{"2026-04-05", "2026-04-04T16:00:00Z", false, -1},
        {"2026-10-04", "2026-10-03T16:00:00Z", true, 1}}},
      {"Asia/Kolkata", {}},
      {"Asia/Kathmandu", {}},
      {"America/Sao_Paulo", {}},  // no DST since 2019
      {"UTC", {}},
  };
  for (const auto& c : cases) {
    auto got = dst_transitions(c.zone, ymd(2026, 1, 1), ymd(2027, 1, 1));
    ASSERT_TRUE(got.ok()) << c.zone;
    // Has to stop the test on a difference, since the loop below reads both lists with the same
    // index.
    ASSERT_EQ(got->size(), c.changes.size()) << c.zone;
    for (size_t i = 0; i < c.changes.size(); ++i) {
      const auto& t = (*got)[i];
      EXPECT_EQ(format_day(t.local_date), c.changes[i].date) << c.zone;
      EXPECT_EQ(format_utc(t.at), c.changes[i].utc) << c.zone;
      EXPECT_EQ(t.forward, c.changes[i].forward) << c.zone;
      EXPECT_DOUBLE_EQ(t.hours, c.changes[i].hours) << c.zone;
    }
  }
}

TEST(DstTransitions, WindowBoundsAreHalfOpenAndUnknownZonesFail) {
  // The moment New York changes: 02:00 local time at UTC-5 is 07:00 UTC.
  auto at = date::sys_days(ymd(2026, 3, 8)) + hours(7);
  // A change exactly at the start of the window counts, and one exactly at its end, below, does
  // not. Windows that follow on from each other therefore neither lose a change nor report it
  // twice.
  auto from_exact = dst_transitions("America/New_York", at, at + days(1));
  ASSERT_TRUE(from_exact.ok());
  EXPECT_EQ(from_exact->size(), 1u);
  auto until_exact = dst_transitions("America/New_York", at - days(1), at);
  EXPECT_TRUE(until_exact->empty());
  auto unknown = dst_transitions("Mars/Olympus_Mons", at, at + days(1));
  EXPECT_FALSE(unknown.ok());
  // The error names the zone, so a typing mistake in the data can be found from the message.
  EXPECT_NE(unknown.error().message.find("Mars/Olympus_Mons"), std::string::npos);
}

TEST(DateExpressions, RelativeAndAbsoluteDates) {
  // Each case brings its own today, because leap days and month ends matter. From 2026-01-31, +1m
  // would be 31 February and becomes 2026-02-28. Steps apply in turn: -1y+3d from 2026-03-01 goes
  // to 2025-03-01 and then to 2025-03-04.
  struct Case {
    const char* expr;
    Day today;
    const char* expected;
  } cases[] = {
      {"today", ymd(2026, 3, 1), "2026-03-01"},      {"today+1d", ymd(2026, 12, 31), "2027-01-01"},
      {"today-3y", ymd(2026, 3, 1), "2023-03-01"},   {"today-1y+3d", ymd(2026, 3, 1), "2025-03-04"},
      {"today-1y", ymd(2024, 2, 29), "2023-02-28"},  // a day the month lacks: its last day
      {"today+1m", ymd(2026, 1, 31), "2026-02-28"},  {"today-13m", ymd(2026, 3, 1), "2025-02-01"},
      {"2024-02-29", ymd(2026, 3, 1), "2024-02-29"},
  };
  for (const auto& c : cases) {
    auto got = eval_date_expr(c.expr, c.today);
    ASSERT_TRUE(got.ok()) << c.expr << ": " << got.error().message;
    EXPECT_EQ(format_day(*got), c.expected) << c.expr;
  }
  // Unknown words and units, a sign without a number, a doubled sign, missing zeros, a day that
  // does not exist and a count far out of range are errors. Clamping to the month's end applies to
  // steps, not to written dates.
  for (const char* bad : {"", "tomorrow", "today+", "today+3w", "today++1d", "today 1d",
                          "2026-02-30", "2026-2-3", "today+99999999d"})
    EXPECT_FALSE(eval_date_expr(bad, ymd(2026, 3, 1)).ok()) << bad;
}

TEST(HolidayRules, DaysOfTheYearAndRulesThatHaveNone) {
  // There are three outcomes: a day, no day that year, or an error for a rule that cannot be read.
  // For example, the Mondays of February 2026 are 2, 9, 16 and 23, so a fifth gives no day.
  // easter+60 counts from 2026-04-05 to 2026-06-04.
  struct Case {
    const char* rule;
    int year;
    const char* expected;  // nullptr: no day that year
  } cases[] = {
      {"12-25", 2026, "2026-12-25"},           {"02-29", 2026, nullptr},
      {"02-29", 2028, "2028-02-29"},           {"easter", 2024, "2024-03-31"},
      {"easter", 2025, "2025-04-20"},          {"easter", 2026, "2026-04-05"},
      {"easter", 2027, "2027-03-28"},          {"easter-2", 2026, "2026-04-03"},
      {"easter+60", 2026, "2026-06-04"},       {"1st mon of may", 2026, "2026-05-04"},
      {"last mon of may", 2026, "2026-05-25"}, {"4th thu of nov", 2026, "2026-11-26"},
      {"5th fri of jan", 2026, "2026-01-30"},  {"5th mon of feb", 2026, nullptr},
      {"today+2d", 2026, "2026-03-03"},        {"today+2d", 2027, nullptr},
  };
  for (const auto& c : cases) {
    // A rule relative to today gives one day, here 2026-03-03, so asking for 2027 yields none.
    auto got = holiday_in_year(c.rule, c.year, ymd(2026, 3, 1));
    ASSERT_TRUE(got.ok()) << c.rule << ": " << got.error().message;
    if (c.expected) {
      ASSERT_TRUE(got->has_value()) << c.rule << " " << c.year;
      // The first star opens the result, the second the optional day inside it.
      EXPECT_EQ(format_day(**got), c.expected) << c.rule << " " << c.year;
    } else {
      EXPECT_FALSE(got->has_value()) << c.rule << " " << c.year;
    }
  }
  // 02-30 exists in no year and is an error, while 02-29 above is a valid rule that merely has no
  // day in 2026. Words must match in full, so mayo and monday are refused.
  for (const char* bad : {"", "13-01", "02-30", "00-10", "easter+x", "easter+", "first mon of may",
                          "1st mon of mayo", "1st monday of may", "6th mon of may", "Christmas"})
    EXPECT_FALSE(holiday_in_year(bad, 2026, ymd(2026, 3, 1)).ok()) << bad;
}

TEST(LocalDay, FollowsTheZoneAcrossMidnight) {
  // In Kolkata, at UTC+5:30, it is already 04:30 on the next day. Midnight UTC, used for New York
  // below, is 19:00 there on the day before.
  auto t = date::sys_days(ymd(2026, 3, 1)) + hours(23);  // 23:00 UTC
  EXPECT_EQ(format_day(local_day(t, "UTC")), "2026-03-01");
  EXPECT_EQ(format_day(local_day(t, "Asia/Kolkata")), "2026-03-02");
  EXPECT_EQ(format_day(local_day(t - hours(23), "America/New_York")), "2026-02-28");
  // An unknown zone falls back to the UTC day, whereas dst_transitions reports it as an error.
  EXPECT_EQ(format_day(local_day(t, "Not/AZone")), "2026-03-01");
}

}  // namespace
}  // namespace quorlan::service
