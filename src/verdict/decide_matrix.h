#pragma once
// The verdict of a protocol-by-port matrix: is one port slow whatever the
// content, one kind of content slow on both ports, only the client-looking
// request slow, or only traffic that does not match its port? Pure.

#include <cstddef>
#include <span>
#include <vector>

#include "records/result.h"
#include "records/verdict.h"

namespace korvane::verdict {

// A cell is slow below this share of the best rate; a finding is "high" when
// the slow cells' typical rate is below kMatrixHighShare of the best.
inline constexpr double kMatrixSlowShare = 0.35;
inline constexpr double kMatrixHighShare = 0.2;
inline constexpr size_t kMatrixMinMeasured = 4;

// The rate below which a cell of the matrix counts as slow: kMatrixSlowShare
// of the fastest cell that reached the node; 0 (nothing is slow) without a
// native result to compare with.
double SlowBelow(std::span<const records::Result> results);

// Evidence lists every cell that has a result; rules are tried in order:
// headers, port, content, port/protocol match, else degraded.
records::Verdict DecideMatrix(const std::vector<records::MatrixCell>& cells);

}  // namespace korvane::verdict
