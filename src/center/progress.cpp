/*
 * Moves the deadline only when `minBytes` have arrived since the last mark.
 */
#include "center/progress.h"

namespace korvane::center {

void ProgressDeadline::Advance(int64_t total, Clock::time_point now) {
  if (total - markBytes_ < rule_.minBytes) return;
  mark_ = now;
  markBytes_ = total;
}

}  // namespace korvane::center
