#pragma once
// One test of one port in one direction, its throughput samples, the live
// progress value, and a cell of the protocol-by-port matrix.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "records/reach.h"
#include "records/tcp_stat.h"

namespace korvane::records {

struct Sample {
  int TMs = 0;      // start of the 100 ms bucket
  double Mbps = 0;  // 2 decimals
  friend bool operator==(const Sample&, const Sample&) = default;
};

struct Progress {
  int TMs = 0;         // since the test started
  double Mbps = 0;     // since the previous report, 2 decimals
  double TotalMB = 0;  // bytes so far / 2^20, 2 decimals
  friend bool operator==(const Progress&, const Progress&) = default;
};

struct Result {
  int Port = 0;
  std::string Proto;  // "tcp" or "udp"
  int Family = 0;     // 4 or 6: the address family the test went over; 0 = not known
  std::string Dir;    // "down", "up" or "probe"
  std::string Wrap;   // empty for a plain native test
  int Streams = 0;
  int DurMs = 0;
  int64_t Bytes = 0;
  double Mbps = 0;
  std::vector<Sample> Samples;
  int ObservedPort = 0;  // 0 = the node did not say
  std::string NodeID;
  double RTTMs = 0;
  double LossPct = 0;
  double ReorderPct = 0;
  double JitterMs = 0;
  records::Reach Reach;
  std::string Err;
  // The node stopped answering during this test, or did not answer it at all
  // between tests that reached it: the figures say nothing about the port.
  bool NodeLost = false;
  std::optional<TCPStat> TCP;
  // The round of a run measured again in another order (2, 3); 0 for the first.
  int Round = 0;
  // The node is serving another test group; not serialised.
  bool busy = false;
  // Not serialised: the data stopped before the test's end, `ms` after its
  // start, and whether the node ended the stream itself then (end of stream
  // rather than silence or a reset).
  struct Cut {
    int ms = 0;
    bool closed = false;
    friend bool operator==(const Cut&, const Cut&) = default;
  };
  std::optional<Cut> cut;

  // The node saw another port than the one asked for: its capture rules are wrong.
  bool PortMismatch() const { return Reach == kReachOK && ObservedPort != 0 && ObservedPort != Port; }
  // Reached, but the node did not say which port it saw.
  bool PortUnverified() const { return Reach == kReachOK && ObservedPort == 0; }

  friend bool operator==(const Result&, const Result&) = default;
};

// The protocol-by-port matrix's rows (wraps) and columns (ports), in the
// order its cells are measured and listed.
inline constexpr std::array<std::string_view, 4> kMatrixWraps = {"https", "http", "http-tool", "native"};
inline constexpr std::array<int, 2> kMatrixPorts = {443, 80};

struct MatrixCell {
  std::string Wrap;
  int Port = 0;
  std::optional<records::Result> Result;  // written as null when absent
  friend bool operator==(const MatrixCell&, const MatrixCell&) = default;
};

base::Json ToJson(const Sample& s);
base::Json ToJson(const Progress& p);
base::Json ToJson(const Result& r);
base::Json ToJson(const MatrixCell& c);
std::expected<void, base::Error> Decode(const base::Json& j, Sample& out);
std::expected<void, base::Error> Decode(const base::Json& j, Progress& out);
std::expected<void, base::Error> Decode(const base::Json& j, Result& out);
std::expected<void, base::Error> Decode(const base::Json& j, MatrixCell& out);

}  // namespace korvane::records
