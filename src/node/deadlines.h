#pragma once
// The fixed deadlines that a test of the real program would otherwise have to
// wait out. Each can be shortened (never lengthened) through an environment
// variable KORVANE_TEST_<WHAT>_MS, read once when the node starts; the
// variables are for tests only and appear in no usage text.

#include <chrono>

namespace korvane::node {

struct Deadlines {
  // How long /kv/up reads a request body before it answers with what it got.
  std::chrono::milliseconds UpRead{25000};  // KORVANE_TEST_UP_READ_MS
  // How long a native upload may run past its duration before the Summary.
  std::chrono::milliseconds UpGrace{10000};  // KORVANE_TEST_UP_GRACE_MS
  // How long the web front may take to write one answer.
  std::chrono::milliseconds WebWrite{15000};  // KORVANE_TEST_WEB_WRITE_MS
  // How long a new connection may take to show what it speaks (and a TLS or
  // RDP wrap to finish its handshake).
  std::chrono::milliseconds Sniff{15000};  // KORVANE_TEST_SNIFF_MS
  // How long a test's lease and connection outlive its duration.
  std::chrono::milliseconds TestGrace{20000};  // KORVANE_TEST_TEST_GRACE_MS
  // The longest gap between two heartbeats, and so the longest back-off.
  std::chrono::milliseconds BeatGap{30000};  // KORVANE_TEST_BEAT_GAP_MS
};

// The defaults, each shortened by its variable when that holds a whole number
// of milliseconds above 0 and below the default.
Deadlines DeadlinesFromEnv();

}  // namespace korvane::node
