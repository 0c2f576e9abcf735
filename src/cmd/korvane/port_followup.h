#pragma once
// What a port run does between its first round and its verdict: it walks
// each blocked port beside one that works, and measures the ports the first
// round singles out again, in another order.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/time.h"
#include "cmd/korvane/target.h"
#include "path/port_walk.h"
#include "records/result.h"
#include "records/trace_result.h"
#include "records/verdict.h"

namespace korvane::cli {

// The first round as the verdicts saw it: the control result (when it
// reached the node) and the listed ports' results, in the order they ran.
struct firstRound {
  const std::optional<records::Result>& control;
  const std::vector<records::Result>& ports;
};

// Walks every blocked port beside the fastest port that worked, prints the
// walks and puts where each blocked port ends into its verdict, and its
// sentence into `findings`. Returns the walks for the report (the working
// port's last, marked as the reference); none when nothing was blocked or
// nothing worked to compare with.
std::vector<records::TraceResult> locateBlocked(std::stop_token ctx, const target& t, const firstRound& r1,
                                                std::vector<records::PortVerdict>& verdicts,
                                                const path::WalkBudget& budget,
                                                std::vector<std::string>& findings);

// Measures one port in a later round for `dur`; the result joins the report.
using roundTest = std::function<records::Result(int port, int round, base::Duration dur)>;

// The rounds after the first for every port it singles out: the fastest
// other port first and those ports last, then, where the two rounds
// disagree, the port and that one in turns of half the duration. Each such
// port's verdict becomes the rounds' verdict; every round's line goes into
// `findings`.
void confirmSuspects(std::stop_token ctx, const firstRound& r1, std::vector<records::PortVerdict>& verdicts,
                     base::Duration dur, const roundTest& test, std::vector<std::string>& findings);

// The method notes: how the rounds run (or that there was one), and what a
// walk may spend.
std::string confirmNote(bool confirm);
std::string walkNote(const path::WalkBudget& budget, const std::string& proto);

}  // namespace korvane::cli
