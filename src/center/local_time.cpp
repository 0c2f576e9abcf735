/*
 * Converts a time to the machine's zone through localtime_r, returning it unchanged when that
 * fails.
 */
#include "center/local_time.h"

#include <ctime>

namespace korvane::center {

base::Time InLocalZone(const base::Time& t) {
  const time_t secs = static_cast<time_t>(t.UnixSeconds());
  struct tm local {};
  if (!localtime_r(&secs, &local)) return t;
  return t.In(static_cast<int>(local.tm_gmtoff));
}

}  // namespace korvane::center
