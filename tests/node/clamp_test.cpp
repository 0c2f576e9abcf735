/*
 * Runs a table of requests through clamp under two node configurations and compares the returned
 * status and the adjusted request with the expected ones. Requests are compared in marshalled
 * form. Rows with a nonzero status expect their request back unchanged, even where a field is out
 * of range, as with the payload of 10 in "no duration".
 */
#include "node/clamp.h"

#include <gtest/gtest.h>

namespace korvane::node {
namespace {

using proto::Hello;

TEST(Clamp, BoundsRequests) {
  Config node;
  node.MaxDurMs = 60000;
  node.MaxStreams = 16;
  // Copied once the other limits are set, so the two configurations differ in the rate cap alone.
  Config capped = node;
  capped.MaxRateKbps = 10000;
  struct Case {
    const char* name;
    // Refers to one of the two locals above, which must outlive the table.
    const Config& cfg;
    Hello in;
    Hello want;
    uint8_t status;
  } cases[] = {
      {"op 0", node, {0, 0, 1000, 0, 0, 0, 1}, {0, 0, 1000, 0, 0, 0, 1}, 1},
      {"op 7", node, {7, 0, 1000, 0, 0, 0, 1}, {7, 0, 1000, 0, 0, 0, 1}, 1},
      {"no duration", node, {2, 0, 0, 0, 10, 0, 1}, {2, 0, 0, 0, 10, 0, 1}, 3},
      {"long test", node, {2, 0, 120000, 0, 65536, 0, 1}, {2, 0, 60000, 0, 65536, 0, 1}, 0},
      {"tiny payload", node, {2, 0, 1000, 0, 0, 0, 1}, {2, 0, 1000, 0, 65536, 0, 1}, 0},
      {"udp 10 bytes", node, {2, 0, 1000, 0, 10, 0, 1}, {2, 0, 1000, 0, 65536, 0, 1}, 0},
      {"huge payload", node, {3, 0, 1000, 0, 5 << 20, 0, 1}, {3, 0, 1000, 0, 1 << 20, 0, 1}, 0},
      {"huge ping probe", node, {1, 0x9001, 1, 0, 9000, 0, 1}, {1, 0x9001, 1, 0, 9000, 0, 1}, 0},
      {"stream 15", node, {2, 0, 1000, 0, 1200, 15, 1}, {2, 0, 1000, 0, 1200, 15, 1}, 0},
      {"stream 16", node, {2, 0, 1000, 0, 1200, 16, 1}, {2, 0, 1000, 0, 1200, 16, 1}, 2},
      {"unpaced under cap", capped, {2, 0, 1000, 0, 1200, 0, 1}, {2, 0, 1000, 10000, 1200, 0, 1}, 0},
      {"over cap", capped, {2, 0, 1000, 50000, 1200, 0, 1}, {2, 0, 1000, 10000, 1200, 0, 1}, 0},
      {"under cap", capped, {2, 0, 1000, 2000, 1200, 0, 1}, {2, 0, 1000, 2000, 1200, 0, 1}, 0},
      {"no cap", node, {2, 0, 1000, 50000, 1200, 0, 1}, {2, 0, 1000, 50000, 1200, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under the cap of 10000 a rate of 2000 stays and 50000 becomes 10000, but 0 becomes 10000
    // too, since it asks for no pacing.
    const auto got = clamp(c.in, c.cfg);
    EXPECT_EQ(got.Status, c.status);
    EXPECT_EQ(got.Hello.Marshal(), c.want.Marshal());
  }
}

}  // namespace
}  // namespace korvane::node
