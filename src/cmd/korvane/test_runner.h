#pragma once
// Running single tests for the commands: the probe that honours the node's
// reserved ports, the queue notice, and throughput tests with their live line.

#include <stop_token>
#include <string>
#include <vector>

#include "base/time.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/target.h"
#include "measure/options.h"
#include "records/result.h"

namespace korvane::cli {

// A port the node reserves, recorded without sending anything.
records::Result reservedPlaceholder(int port, const std::string& proto);

// The placeholder for a reserved port, else a 5-second probe of it.
records::Result reservedOrProbe(std::stop_token ctx, int port, const std::string& proto, const target& t);

// Probes each port in turn (reserved ones are not touched), appends and prints
// each result; 2 when any port failed, else 0. A stop ends the list: the probe
// it cut short is dropped.
int probePorts(std::stop_token ctx, const std::vector<int>& ports, const std::string& proto, const target& t,
               std::vector<records::Result>& tests);

// The OnQueue callback of every test: one status line the next notice overwrites.
void cliQueueNotice(base::Duration wait);
std::string queueNoticeText(base::Duration wait);

// The options every throughput test of a run shares: host, protocol, download,
// streams, duration, per-stream rate, the run's test ID and the queue notice.
measure::Options baseOptions(const common& c, const target& t, uint64_t testID);

// The row of a finished throughput test, with the shape the analysis finds in
// its samples.
void showThroughput(const records::Result& r);

// Runs one throughput test, with the live status line on a terminal (not with
// --json), judges a node that stopped answering (judgeNodeLoss, with
// `witness`), and shows its row unless a stop cut the test short.
records::Result runThroughput(std::stop_token ctx, measure::Options opts, const common& c, int witness = 0);

// A test the node may not have seen through: a transfer cut short, or a test
// that did not reach the node once an earlier one of the run had (`witness`
// is that one's port; 0 when none did). Probes the node to tell its going
// away (NodeLost, with the row's text in Err) from the path's doing (a note
// in Err, or nothing: a port that is shut stays shut).
void judgeNodeLoss(std::stop_token ctx, records::Result& r, const std::string& host, int witness);

}  // namespace korvane::cli
