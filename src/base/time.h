#pragma once
// Wall-clock instants as records carry them: seconds and nanoseconds since the
// Unix epoch plus the zone offset they were written in. Unlike std::chrono it
// reaches the zero time 0001-01-01T00:00:00Z, which stands for "unset".

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::base {

using Duration = std::chrono::nanoseconds;

// Beijing time, the zone every time shown to users is in ("CST", UTC+8).
inline constexpr int kBeijingOffsetSeconds = 8 * 3600;

struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
};

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  static Time Now();
  static Time FromUnixNanos(int64_t nanos);
  static Time FromUnix(int64_t seconds, int32_t nanos = 0);
  // The instant of a civil date and clock reading in the zone `offsetSeconds` east of UTC.
  static Time FromCivil(const CivilTime& civil, int offsetSeconds = 0);

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  int64_t UnixSeconds() const { return seconds_; }
  int32_t Nanosecond() const { return nanos_; }
  // Nanoseconds since the epoch; saturates outside the range of int64.
  int64_t UnixNanos() const;
  int OffsetSeconds() const { return offset_; }

  // The same instant shown in another zone.
  Time In(int offsetSeconds) const;
  Time UTC() const { return In(0); }
  Time Beijing() const { return In(kBeijingOffsetSeconds); }
  // Date and clock reading in this time's own zone.
  CivilTime Civil() const;

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;

  // Instants compare by the moment they denote, whatever their zones.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

  // RFC 3339 with up to nine fraction digits, trailing zeros dropped, and the
  // zone as "Z" or "+hh:mm".
  std::string RFC3339() const;
  // Parses what RFC3339() writes (any fraction length, "Z" or an offset),
  // keeping the offset.
  static std::expected<Time, Error> ParseRFC3339(std::string_view text);

  // strftime-like layout on the civil fields: %Y %m %d %H %M %S and %% only.
  std::string Format(std::string_view layout) const;

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

}  // namespace korvane::base
