#pragma once
// Sample series for the decision tests, written as runs of rates.

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "records/result.h"

namespace korvane::verdict::testing {

// {{30, 100}, {70, 10}}: 30 samples at 100 Mbps, then 70 at 10, 100 ms apart.
inline std::vector<records::Sample> Runs(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<records::Sample> out;
  for (const auto& [count, mbps] : runs) {
    for (int i = 0; i < count; ++i) out.push_back({.TMs = static_cast<int>(out.size()) * 100, .Mbps = mbps});
  }
  return out;
}

// Samples at the given rates, 100 ms apart, each multiplied by `scale` (two decimals).
inline std::vector<records::Sample> Series(const std::vector<double>& mbps, double scale = 1) {
  std::vector<records::Sample> out;
  for (double x : mbps) {
    out.push_back({.TMs = static_cast<int>(out.size()) * 100, .Mbps = std::round(x * scale * 100) / 100});
  }
  return out;
}

// Every `every`-th sample of `s` from `from` on set to `mbps`.
inline std::vector<records::Sample> With(std::vector<records::Sample> s, size_t from, size_t every,
                                         double mbps) {
  for (size_t i = from; i < s.size(); i += every) s[i].Mbps = mbps;
  return s;
}

// A result that reached the node and moved data at `mbps`, with samples.
inline records::Result Measured(int port, double mbps, std::vector<records::Sample> samples = {},
                                const char* proto = "tcp") {
  records::Result r;
  r.Port = port;
  r.Proto = proto;
  r.Dir = "down";
  r.Reach = records::kReachOK;
  r.Mbps = mbps;
  r.Samples = std::move(samples);
  return r;
}

}  // namespace korvane::verdict::testing
