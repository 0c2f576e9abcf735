/*
 * Builds sample records as plain values for tests to encode and compare. Each call returns a fresh
 * value, so a test can change its own without touching another's. FullResult embeds FullTCPStat,
 * and the other builders stand alone. The JSON tests spell these values out in their expected
 * text, so a change here needs the same change there.
 */
#pragma once
// Records filled in every field, and their barest forms, shared by the JSON tests.

#include "records/records.h"

namespace korvane::records::fixtures {

inline TCPStat FullTCPStat() {
  // The window figures agree with each other: 10 packets of 1448 bytes make 14480.
  return {.RTTMs = 20.5,
          .MinRTTMs = 8.25,
          .Retrans = 3,
          .Cwnd = 10,
          .CwndBytes = 14480,
          .MSS = 1448,
          .BytesOut = 104857600,
          .Streams = 4};
}

inline Result FullResult() {
  // The rate follows from the other numbers: 104857600 bytes times 8 bits over 8 s is 104.8576
  // Mbit/s. Family, NodeLost, Round, busy and cut keep their defaults here.
  return {.Port = 443,
          .Proto = "tcp",
          .Dir = "up",
          .Wrap = "tls",
          .Streams = 4,
          .DurMs = 8000,
          .Bytes = 104857600,
          .Mbps = 104.8576,
          .Samples = {{0, 95.5}, {100, 101}},
          .ObservedPort = 443,
          .NodeID = "kr-01",
          .RTTMs = 12.25,
          .LossPct = 0.5,
          .ReorderPct = 0.25,
          .JitterMs = 1.5,
          .Reach = kReachOK,
          .Err = "note",
          .TCP = FullTCPStat()};
}

inline Verdict FullVerdict() {
  return {.Kind = "port_shaping",
          .Title = "端口 443 被限速",
          .Detail = "d",
          .Confidence = "high",
          .Evidence = {"a", "b"},
          .ControlPorts = {80, 8443},
          .Shape = Shape{.Shaped = true,
                         .BurstMbps = 95.5,
                         .SteadyMbps = 10.25,
                         .KneeMs = 1200,
                         .BucketBytes = 12582912,
                         .Confidence = "medium",
                         .Reason = "r"}};
}

inline TraceResult FullTrace() {
  // Hop 2 carries only a loss of 100, with no address or time, so it exercises the omitted keys.
  return {.Host = "kr-01.example",
          .IP = "198.18.0.1",
          .Hops = {{.TTL = 1, .IP = "198.18.0.254", .RTTMs = 0.52},
                   {.TTL = 2, .Loss = 100},
                   {.TTL = 3, .IP = "198.18.0.1", .RTTMs = 20.1, .Dest = true}},
          .DestAnswers = true};
}

// A walk to one port that the node refused at hop 2.
inline TraceResult PortWalk() {
  return {
      .Host = "kr-01.example",
      .IP = "198.18.0.1",
      .Port = 8443,
      .Proto = "tcp",
      .Hops = {{.TTL = 1, .IP = "198.18.0.254", .RTTMs = 0.5},
               {.TTL = 2, .IP = "198.18.0.1", .RTTMs = 1.25, .Loss = 50, .Dest = true, .Reply = "refused"}},
      .Sent = 3,
      .Reference = true};
}

}  // namespace korvane::records::fixtures
