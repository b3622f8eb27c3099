/*
 * Pins the text forms and arithmetic of Duration and Time to literal expected values. The larger
 * groups are tables of input and expected result walked by one loop, which mostly names the
 * failing row in its message. Round-trip tests then feed the formatter's output back to the
 * parser, so the two halves must agree with each other as well as with the tables. The remaining
 * tests cover carrying between seconds and nanoseconds, behaviour at the int64 limits, and the
 * offset a Time is shown in. No state passes from one test to another.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Under one second the text is a single unit with a fraction. From one second up it is hours,
// minutes and seconds, where a zero after the first unit is kept: one hour gives "1h0m0s".
TEST(DurationText, FormatsAsGo) {
  // The last row has no positive counterpart in int64_t: its magnitude ends in 808 while the
  // maximum ends in 807, so negating the count as a signed value before formatting would overflow.
  const std::pair<Duration, std::string> cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(1), "1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(1234), "1.234s"},
      {nanoseconds(1234000), "1.234ms"},
      {milliseconds(1500), "1.5s"},
      {minutes(2) + milliseconds(30500), "2m30.5s"},
      {minutes(4) + seconds(5), "4m5s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {-milliseconds(1500), "-1.5s"},
      {-nanoseconds(1), "-1ns"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want) << d.count();
}

// Units may come in any order and are added up: "10.5s4m" is 10.5 s + 240 s = 250.5 s. A leading
// sign covers the whole sum, so "-2m3.4s" is -(120 + 3.4) s. Zero is the one number accepted here
// without a unit.
TEST(DurationText, ParsesGoGrammar) {
  // The long fractions fix how digits are scaled. Nineteen threes of an hour come to just under
  // 1200000000000 ns, yet the row wants exactly that, so cutting off the exact product would be 1
  // ns short. The digits of 0.830103483285477580700 do not fit an int64_t as one integer; the
  // product is about 2988372539827.7 ns and loses its fraction.
  const std::pair<std::string, int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5000000000},
      {"-5s", -5000000000},
      {"+5s", 5000000000},
      {"5.0s", 5000000000},
      {"5.6s", 5600000000},
      {"5.s", 5000000000},
      {".5s", 500000000},
      {"1.004s", 1004000000},
      {"100.00100s", 100001000000},
      {"10ns", 10},
      {"11us", 11000},
      {"12\u00b5s", 12000},
      {"12\u03bcs", 12000},
      {"13ms", 13000000},
      {"15m", 900000000000},
      {"16h", 57600000000000},
      {"3h30m", 12600000000000},
      {"10.5s4m", 250500000000},
      {"-2m3.4s", -123400000000},
      {"1h2m3s4ms5us6ns", 3723004005006},
      {"0.3333333333333333333h", 1200000000000},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"0.830103483285477580700h", 2988372539827},
  };
  for (const auto& [s, want] : cases) {
    Result<Duration> got = ParseDuration(s);
    // ASSERT leaves the test at the first row that does not parse, so the value below is read only
    // from a successful result. The streamed text is evaluated only on failure, so error() is not
    // called on a good one.
    ASSERT_TRUE(got.ok()) << s << ": " << got.error().Message();
    EXPECT_EQ(got->count(), want) << s;
  }
}

TEST(DurationText, ParseErrorsAsGo) {
  // Overflow is reported as an invalid duration, also when only the sum is too large:
  // 9223372036854 ms + 775 us + 808 ns is one past the maximum, though each part fits. An unknown
  // unit runs up to the next digit, hence "x" in "1.5x2s". The literal "\xff" "ff" is split
  // because a hex escape would otherwise take the following letters f as more digits.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1.5x2s", R"(time: unknown unit "x" in duration "1.5x2s")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff" "ff", R"(time: invalid duration "\xffff")"},
      {"1\u00e9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"\"1h\"", R"(time: invalid duration "\"1h\"")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"99999999999999999999999s", R"(time: invalid duration "99999999999999999999999s")"},
  };
  for (const auto& [s, want] : cases) {
    Result<Duration> got = ParseDuration(s);
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(DurationText, RoundTrips) {
  // The minimum comes back only if the parser accepts a magnitude one above the maximum when a
  // minus sign precedes it.
  for (int64_t n : {int64_t{1}, int64_t{999}, int64_t{1001}, int64_t{61000000001},
                    int64_t{3723004005006}, std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min(), int64_t{-86400000000000}}) {
    Result<Duration> back = ParseDuration(FormatDuration(Duration(n)));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(back->count(), n);
  }
}

TEST(TimeRFC3339, Formats) {
  EXPECT_EQ(Time().FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::Unix(0, 0).UTC().FormatRFC3339Nano(), "1970-01-01T00:00:00Z");
  // The instant is 22:04:05 UTC, so seven hours west reads 15:04:05. With 19800 s (5 h 30 min)
  // east, the same instant below passes midnight into January 3.
  Time t = Time::Unix(1136239445, 123456789).In(-7 * 3600);
  EXPECT_EQ(t.FormatRFC3339(), "2006-01-02T15:04:05-07:00");
  EXPECT_EQ(t.FormatRFC3339Nano(), "2006-01-02T15:04:05.123456789-07:00");
  EXPECT_EQ(Time::Unix(1136239445, 120000000).In(19800).FormatRFC3339Nano(),
            "2006-01-03T03:34:05.12+05:30");
  EXPECT_EQ(Time::Unix(1136239445, 1000).UTC().FormatRFC3339Nano(),
            "2006-01-02T22:04:05.000001Z");
  // Offsets keep whole minutes, truncated toward zero; only 0 prints Z.
  EXPECT_EQ(Time::Unix(0, 0).In(-30).FormatRFC3339(), "1969-12-31T23:59:30+00:00");
  // The clock fields use the full 90 seconds but the suffix keeps one whole minute, so this text
  // read back would name an instant 30 seconds earlier.
  EXPECT_EQ(Time::Unix(0, 0).In(-90).FormatRFC3339(), "1969-12-31T23:58:30-00:01");
  // One nanosecond before the epoch is second -1 plus 999999999 ns; the nanosecond part counts
  // forward even before 1970.
  EXPECT_EQ(Time::Unix(-1, 999999999).UTC().FormatRFC3339Nano(),
            "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Time::Unix(253402300800, 0).UTC().FormatRFC3339(), "10000-01-01T00:00:00Z");
}

TEST(TimeRFC3339, Parses) {
  // The expected unix value has the offset already subtracted: 15:04:05+07:00 is 1136214245 -
  // 25200 = 1136189045. Fraction digits past the ninth are cut, not rounded.
  struct Case {
    std::string s;
    int64_t unix;
    int nsec, offset;
  };
  const Case cases[] = {
      {"2006-01-02T15:04:05Z", 1136214245, 0, 0},
      {"2006-01-02T15:04:05+07:00", 1136189045, 0, 25200},
      {"2006-01-02T15:04:05.5-00:30", 1136216045, 500000000, -1800},
      {"2006-01-02T15:04:05,25Z", 1136214245, 250000000, 0},
      {"2006-01-02T15:04:05.1234567891234Z", 1136214245, 123456789, 0},
      {"2006-01-02T5:04:05Z", 1136178245, 0, 0},  // Go reads one hour digit
      {"2004-02-29T00:00:00Z", 1078012800, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
      {"2006-01-02T15:04:05+24:00", 1136127845, 0, 86400},
  };
  for (const Case& c : cases) {
    // Every row must give the same result through both entry points.
    for (bool nano : {false, true}) {
      Result<Time> got = nano ? Time::ParseRFC3339Nano(c.s) : Time::ParseRFC3339(c.s);
      ASSERT_TRUE(got.ok()) << c.s << ": " << got.error().Message();
      EXPECT_EQ(got->Unix(), c.unix) << c.s;
      EXPECT_EQ(got->Nanosecond(), c.nsec) << c.s;
      EXPECT_EQ(got->Offset(), c.offset) << c.s;
    }
  }
}

TEST(TimeRFC3339, ParseErrorsAsGo) {
  // Two message shapes appear. Text that does not fit the layout names the layout, the unread rest
  // and the element expected there; a field that reads well but has a bad value gets only "out of
  // range". Second 60 is refused, so leap seconds do not parse. Month needs two digits, unlike the
  // hour.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2006-02-30T00:00:00Z", R"(parsing time "2006-02-30T00:00:00Z": day out of range)"},
      {"2006-13-01T00:00:00Z", R"(parsing time "2006-13-01T00:00:00Z": month out of range)"},
      {"2006-01-02T24:00:00Z", R"(parsing time "2006-01-02T24:00:00Z": hour out of range)"},
      {"2006-01-02T23:60:00Z", R"(parsing time "2006-01-02T23:60:00Z": minute out of range)"},
      {"2006-01-02T23:00:60Z", R"(parsing time "2006-01-02T23:00:60Z": second out of range)"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 15:04:05Z" as "T")"},
      {"2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05Zjunk", R"(parsing time "2006-01-02T15:04:05Zjunk": extra text: "junk")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-02T15:04:05Z" as "01")"},
      {"06-01-02T15:04:05Z",
       R"(parsing time "06-01-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "06-01-02T15:04:05Z" as "2006")"},
      {"2006-01-02T15:04:05+25:00",
       R"(parsing time "2006-01-02T15:04:05+25:00": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05+07:61",
       R"(parsing time "2006-01-02T15:04:05+07:61": time zone offset minute out of range)"},
      {"2006-01-02T15:04:05+7:00",
       R"(parsing time "2006-01-02T15:04:05+7:00" as "2006-01-02T15:04:05Z07:00": cannot parse "+7:00" as "Z07:00")"},
      {"2006-01-02T15:04:05\xff",
       R"(parsing time "2006-01-02T15:04:05\xff" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff" as "Z07:00")"},
  };
  for (const auto& [s, want] : cases) {
    Result<Time> got = Time::ParseRFC3339(s);
    ASSERT_FALSE(got.ok()) << s;
    EXPECT_EQ(got.error().Message(), want);
  }
  EXPECT_EQ(Time::ParseRFC3339Nano("x").error().Message(),
            R"(parsing time "x" as "2006-01-02T15:04:05.999999999Z07:00": cannot parse "x" as "2006")");
}

TEST(TimeRFC3339, RoundTrips) {
  // The last value is chosen for the largest offset: 14 hours east it reads 9999-12-31T23:59:59,
  // the end of four-digit years. The year 1 value shown at -09:30 falls back into year 0.
  for (int64_t sec : {int64_t{0}, int64_t{-1}, int64_t{951782400}, int64_t{4102444799},
                      int64_t{-62135596800}, int64_t{253402250399}}) {
    for (int offset : {0, 3600, -34200, 50400}) {
      Time t = Time::Unix(sec, 5000).In(offset);
      Result<Time> back = Time::ParseRFC3339Nano(t.FormatRFC3339Nano());
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, t);
      // Equality ignores the offset, so a lost offset would show only here.
      EXPECT_EQ(back->Offset(), offset);
    }
  }
}

TEST(TimeValue, UnixConversions) {
  Time t = Time::UnixMilli(-1);
  EXPECT_EQ(t.Unix(), -1);
  EXPECT_EQ(t.Nanosecond(), 999000000);
  EXPECT_EQ(t.UnixMilli(), -1);
  EXPECT_EQ(t.UnixNano(), -1000000);
  // A negative nanosecond part borrows a second: 1 s - 1 ns is stored as 0 s and 999999999 ns.
  EXPECT_EQ(Time::Unix(1, -1).UnixNano(), 999999999);
  EXPECT_EQ(Time::Unix(0, 3500000000).Unix(), 3);
  // The minimum splits into second -9223372037 and 145224192 ns. That second count times 1e9 is
  // already below the int64 range, although the full sum fits.
  EXPECT_EQ(Time::UnixNano(std::numeric_limits<int64_t>::min()).UnixNano(),
            std::numeric_limits<int64_t>::min());
  // Far instants do not overflow the conversions (Go leaves them undefined).
  Time far = Time::Unix(std::numeric_limits<int64_t>::max(), 999999999);
  (void)far.UnixNano();
  (void)far.UnixMilli();
  (void)Time::Unix(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max());
  // Text and calendar fields of instants far outside years 0 to 9999.
  EXPECT_EQ(far.UTC().Civil().year, 292277026596);
  EXPECT_EQ(Time::Unix(std::numeric_limits<int64_t>::min(), 0).UTC().FormatRFC3339(),
            "-292277022657-01-27T08:29:52Z");
  (void)far.In(std::numeric_limits<int32_t>::max()).FormatRFC3339Nano();
  (void)far.In(std::numeric_limits<int32_t>::min()).Civil();
}

TEST(TimeValue, SystemClockRoundTripAndClamp) {
  using Sys = std::chrono::system_clock;
  // The system clock's tick differs between standard libraries, and a coarser one does not accept
  // nanoseconds without the cast.
  const Sys::time_point tp = Sys::time_point(std::chrono::duration_cast<Sys::duration>(
      nanoseconds(1700000000123456789)));
  Time t = Time::FromSystem(tp);
  EXPECT_EQ(t.Unix(), 1700000000);
  EXPECT_EQ(t.Nanosecond(), 123456789);
  EXPECT_EQ(t.Offset(), 0);
  EXPECT_EQ(t.ToSystem(), tp);
  const Sys::time_point before = Sys::time_point(std::chrono::duration_cast<Sys::duration>(
      nanoseconds(-1500)));
  // -1500 ns rounds down to second -1 with 999998500 ns left; rounding toward zero would leave a
  // negative nanosecond part.
  EXPECT_EQ(Time::FromSystem(before).Unix(), -1);
  EXPECT_EQ(Time::FromSystem(before).Nanosecond(), 999998500);
  // Year 9999 and year 1 are outside the system clock's range.
  EXPECT_EQ(Time::ParseRFC3339("9999-12-31T23:59:59Z")->ToSystem(), Sys::time_point::max());
  EXPECT_EQ(Time().ToSystem(), Sys::time_point::min());
}

TEST(TimeValue, ArithmeticAndComparison) {
  Time a = Time::Unix(10, 900000000).UTC();
  Time b = a.Add(milliseconds(200));
  // 900000000 + 200000000 ns exceeds a second, so one is carried: 10.9 s becomes 11.1 s. The
  // subtraction of 900000001 ns further down borrows one instead, giving 9.999999999 s.
  EXPECT_EQ(b.Unix(), 11);
  EXPECT_EQ(b.Nanosecond(), 100000000);
  EXPECT_EQ(b.Sub(a), milliseconds(200));
  EXPECT_EQ(a.Add(-milliseconds(1000)).Unix(), 9);
  EXPECT_EQ(a.Add(-nanoseconds(900000001)).Nanosecond(), 999999999);
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  // Equality is of instants, whatever the offset shown.
  EXPECT_EQ(a.In(3600), a);
  EXPECT_TRUE(a.In(-3600).Equal(a));
  // Sub saturates at the limits of Duration.
  EXPECT_EQ(Time().Sub(a), nanoseconds(std::numeric_limits<int64_t>::min()));
  // The distance is about 62 billion seconds, while a Duration holds about 9.2 billion.
  EXPECT_EQ(a.Sub(Time()), nanoseconds(std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(a.IsZero());
  // Add saturates instead of wrapping.
  Time max = Time::Unix(std::numeric_limits<int64_t>::max() - 1, 0).UTC();
  // Starting one second below the limit leaves room for a strictly greater result; from the limit
  // itself a saturated sum would compare equal.
  EXPECT_GT(max.Add(hours(1)).Unix(), max.Unix());
}

TEST(TimeValue, CivilFieldsInTheOwnOffset) {
  Time t = *Time::ParseRFC3339Nano("2024-03-07T09:05:02.25+01:00");
  CivilTime c = t.Civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 7);
  EXPECT_EQ(c.hour, 9);
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 2);
  EXPECT_EQ(c.nanosecond, 250000000);
  // UTC() returns a new value with offset 0, so 09:05 at +01:00 becomes hour 8.
  CivilTime u = t.UTC().Civil();
  EXPECT_EQ(u.hour, 8);
  CivilTime z = Time().Civil();
  EXPECT_EQ(z.year, 1);
  EXPECT_EQ(z.month, 1);
  EXPECT_EQ(z.day, 1);
}

TEST(TimeValue, LocalUsesTheSystemZone) {
  // POSIX zone strings count hours west of UTC as positive, which is why the minus sign means
  // east.
  testkit::ScopedTZ tz("XST-3");  // three hours east of UTC, no daylight time
  Time t = Time::Unix(0, 0);
  // Unix() attaches the local offset, so tests that compare its text first call UTC() or In() to
  // stay independent of the machine's zone.
  EXPECT_EQ(t.Offset(), 10800);
  EXPECT_EQ(t.FormatRFC3339(), "1970-01-01T03:00:00+03:00");
  EXPECT_EQ(t.UTC().Local().Offset(), 10800);
  EXPECT_EQ(Time::Now().Offset(), 10800);
  // FromSystem stays at offset 0 even while a local zone is set.
  EXPECT_EQ(Time::FromSystem(std::chrono::system_clock::time_point()).Offset(), 0);
}

}  // namespace
}  // namespace base
