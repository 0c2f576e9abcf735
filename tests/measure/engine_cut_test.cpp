/*
 * Checks transferCut on made-up stream timings, with no network traffic. A table row gives Hello
 * and last-byte offsets in milliseconds, and the loop turns them into two parallel vectors around
 * one shared start time. The answer is empty for a transfer that was not cut; otherwise it holds
 * the time of the cut and whether the stream was closed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "measure/throughput_tcp.h"

namespace korvane::measure {
namespace {

using std::chrono::milliseconds;

// When a transfer counts as cut: every stream's data stopped well before the
// node could have ended it, counted from each stream's own Hello.
TEST(TransferCut, EveryStreamStoppedWellBeforeItsEnd) {
  const Deadline start = Clock::now();
  const base::Duration dur = std::chrono::seconds(4);
  struct Stream1 {
    int helloMs;  // before the start
    int lastMs;   // after the start
    bool closed;
  };
  struct Case {
    const char* name;
    std::vector<Stream1> streams;
    bool cut;
    // Expected only when cut is true; the loop does not read ms and closed in the other rows.
    int ms;
    bool closed;
  };
  // With a 4 s duration, data that stops at 3701 ms is within the slack and at 3000 ms is not. In
  // the last row the streams stop at 1500 and 1800, and the result is 1800, measured from the
  // common start and not from a Hello.
  const Case cases[] = {
      {"ran to the end", {{0, 4000, true}}, false, 0, false},
      {"ended by a node that started a little earlier", {{-50, 3950, true}}, false, 0, false},
      {"last byte just inside the slack", {{0, 3701, true}}, false, 0, false},
      {"closed a second early", {{0, 3000, true}}, true, 3000, true},
      {"silence from the start", {{0, 0, false}}, true, 0, false},
      {"one stream cut, the other ran on: the path's doing", {{-20, 1500, false}, {0, 4000, true}}, false, 0,
       false},
      {"both cut, the later one counts", {{-20, 1500, false}, {0, 1800, true}}, true, 1800, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Stream> streams;
    std::vector<StreamEnd> ends;
    for (const Stream1& s : c.streams) {
      // Entry i of streams and entry i of ends describe the same stream, so both must be pushed
      // together.
      streams.push_back(Stream{Conn(), proto::Ack{}, start + milliseconds(s.helloMs)});
      ends.push_back(StreamEnd{start + milliseconds(s.lastMs), s.closed});
    }
    const auto cut = transferCut(streams, ends, start, dur);
    ASSERT_EQ(cut.has_value(), c.cut);
    if (cut) {
      EXPECT_EQ(cut->ms, c.ms);
      EXPECT_EQ(cut->closed, c.closed);
    }
  }
}

}  // namespace
}  // namespace korvane::measure
