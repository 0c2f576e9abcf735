#pragma once
// A decision: per port, per run, per matrix, for MTU and for a trace; the
// shape analysis behind a port's decision; a port's verdict with its label.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korvane::records {

inline constexpr std::string_view kKindOK = "ok";
inline constexpr std::string_view kKindInconclusive = "inconclusive";
inline constexpr std::string_view kKindPortBlocked = "port_blocked";
inline constexpr std::string_view kKindPortShaping = "port_shaping";
inline constexpr std::string_view kKindProtocolShaping = "protocol_shaping";
inline constexpr std::string_view kKindDegraded = "degraded";

inline constexpr std::string_view kConfidenceHigh = "high";
inline constexpr std::string_view kConfidenceMedium = "medium";
inline constexpr std::string_view kConfidenceLow = "low";

struct Shape {
  bool Shaped = false;
  double BurstMbps = 0;   // 2 decimals
  double SteadyMbps = 0;  // 2 decimals
  int KneeMs = 0;         // time of the drop
  int64_t BucketBytes = 0;
  std::string Confidence;
  std::string Reason;
  friend bool operator==(const Shape&, const Shape&) = default;
};

struct Verdict {
  std::string Kind;
  std::string Title;
  std::string Detail;
  std::string Confidence;
  std::vector<std::string> Evidence;  // written as null when empty
  std::vector<int> ControlPorts;      // written as null when empty
  std::optional<records::Shape> Shape;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

struct PortVerdict {
  int Port = 0;
  std::string Proto;
  std::string Dir;
  records::Verdict Verdict;

  // "TCP/443 上行", "UDP/53 下行", "TCP/80"; the bare port when Proto is empty.
  std::string label() const;

  friend bool operator==(const PortVerdict&, const PortVerdict&) = default;
};

base::Json ToJson(const Shape& s);
base::Json ToJson(const Verdict& v);
base::Json ToJson(const PortVerdict& v);
std::expected<void, base::Error> Decode(const base::Json& j, Shape& out);
std::expected<void, base::Error> Decode(const base::Json& j, Verdict& out);
std::expected<void, base::Error> Decode(const base::Json& j, PortVerdict& out);

}  // namespace korvane::records
