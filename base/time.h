// Durations and points in time with the text forms of Go's time package:
// Duration.String / ParseDuration and the RFC 3339 layouts.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

// Go's Duration.String: "1h2m3.5s", "1.5s", "2m30.5s", "1.234ms", "1µs",
// "12ns", "0s"; negative values with a leading '-'.
std::string FormatDuration(Duration d);

// Go's time.ParseDuration: a sign, then one or more decimal numbers with
// optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s", "m",
// "h"), as in "1h30m", "-1.5s", "300ms". Errors carry Go's messages
// (`time: invalid duration "x"`, `time: missing unit in duration "1"`,
// `time: unknown unit "d" in duration "1d"`).
Result<Duration> ParseDuration(std::string_view s);

// Calendar fields of a Time in its own zone offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
};

// An instant (Unix seconds and nanoseconds) with the zone offset it is
// shown in. The default value is Go's zero Time, January 1 of year 1 UTC
// (IsZero). Comparisons compare instants only.
class Time {
 public:
  Time() = default;

  // Go's time.Unix: nsec may be outside [0, 1e9) and is carried into sec.
  static Time Unix(int64_t sec, int64_t nsec);
  static Time UnixMilli(int64_t ms);
  static Time UnixNano(int64_t ns);
  // The current time in the local zone (as Go's time.Now).
  static Time Now();
  // A system-clock time point, in UTC.
  static Time FromSystem(std::chrono::system_clock::time_point tp);

  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  // Wraps around past ±292 years from 1970 (Go leaves it undefined).
  int64_t UnixNano() const;
  int Nanosecond() const { return nsec_; }
  // Seconds east of UTC.
  int Offset() const { return offset_; }
  // Clamped to the range of the system clock.
  std::chrono::system_clock::time_point ToSystem() const;

  bool IsZero() const;

  // The same instant shown in UTC, at a fixed offset (seconds east of UTC),
  // or in the local zone's offset at that instant.
  Time UTC() const { return In(0); }
  Time In(int offsetSeconds) const;
  Time Local() const;

  // Go's Add (no overflow checks beyond wrap-free arithmetic) and Sub
  // (saturating at the limits of Duration).
  Time Add(Duration d) const;
  Duration Sub(const Time& u) const;
  bool Before(const Time& u) const { return *this < u; }
  bool After(const Time& u) const { return *this > u; }
  bool Equal(const Time& u) const { return *this == u; }

  CivilTime Civil() const;

  // time.RFC3339 ("2006-01-02T15:04:05Z07:00") and time.RFC3339Nano
  // ("2006-01-02T15:04:05.999999999Z07:00": fraction without trailing
  // zeros, none when zero). "Z" when the offset is 0.
  std::string FormatRFC3339() const;
  std::string FormatRFC3339Nano() const;

  // Go's time.Parse with the RFC3339 or RFC3339Nano layout, as current Go
  // reads it: an optional fraction of any length after '.' or ',', a one- or
  // two-digit hour, zone offsets up to 24 hours and 60 minutes; "Z" gives
  // offset 0. The two differ only in the layout their errors name. Errors
  // carry Go's ParseError messages.
  static Result<Time> ParseRFC3339(std::string_view s);
  static Result<Time> ParseRFC3339Nano(std::string_view s);

  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  Time(int64_t sec, int32_t nsec, int32_t offset) : sec_(sec), nsec_(nsec), offset_(offset) {}

  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Go's internal quoting for time errors: ASCII kept (with \" and \\),
// every other byte as \xNN.
std::string TimeQuote(std::string_view s);

}  // namespace base
