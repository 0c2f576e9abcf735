#pragma once
// The walks of a port side by side, hop by hop: the blocked port's column
// beside the reference's, the hop where the first one ends marked.

#include <string>

#include "base/time.h"
#include "records/trace_result.h"
#include "verdict/locate.h"

namespace korvane::console {

// A header line, then one line per hop up to the longer walk:
// "   3  *                        198.18.3.2     0.4 ms  ← 目标".
// `reference` may be none (a walk alone).
std::string walkTable(const records::TraceResult& blocked, const records::TraceResult* reference,
                      const verdict::Location& where);

// The grey line before a round measured again: the order it measures in, and
// for an interleaved round (`slice` above zero) how long each turn is.
std::string roundHeader(int round, const std::string& order, base::Duration slice);

}  // namespace korvane::console
