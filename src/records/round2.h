#pragma once
// Two-decimal values of the records are rounded when computed, half away from
// zero, so every program shows the same digits.

#include <cmath>

namespace korvane::records {

inline double Round2(double x) { return std::round(x * 100) / 100; }

}  // namespace korvane::records
