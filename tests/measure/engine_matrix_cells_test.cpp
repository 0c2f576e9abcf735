/*
 * Drives protocolMatrixWith with a fake runner, so the order of cells, the options of each run and
 * the progress calls can be checked without a node. The fixture's run method collects options in
 * runs_ and progress in calls_, while the returned cells hold the results. A measured cell makes
 * two progress calls, one before its result and one with it. The tests cover a full matrix, one
 * without a TLS config, and one stopped halfway.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "measure/matrix.h"

namespace korvane::measure {
namespace {

struct Call {
  int index, total;
  std::string label;
  // False for the call that announces a cell, true for the one that delivers its result.
  bool hasResult;
};

// Runs the matrix against a recording runner: every test "measures" 42 Mbps.
class MatrixFixture : public ::testing::Test {
 protected:
  // stopAfter counts runs from 1, and 0 means no stop.
  std::vector<records::MatrixCell> run(const std::optional<TLSConfig>& tls, int stopAfter = 0) {
    const MatrixProgress progress = [this](int index, int total, const std::string& label,
                                           const records::Result* r) {
      calls_.push_back({index, total, label, r != nullptr});
    };
    const MatrixRun runner = [this, stopAfter](std::stop_token, Options o) {
      runs_.push_back(o);
      // The stop is requested from inside the run, after it was recorded, and the runner still
      // returns a good result. That shows the matrix drops the cell because of the stop and not
      // because the measurement failed.
      if (stopAfter != 0 && static_cast<int>(runs_.size()) == stopAfter) stop_.request_stop();
      return records::Result{
          .Port = o.Port, .Proto = o.Proto, .Dir = o.Dir, .Mbps = 42, .Reach = records::kReachOK};
    };
    return protocolMatrixWith(stop_.get_token(), "node.example", tls, progress, base_, runner);
  }

  // Host, Port, Proto, Dir and RateKbps hold values that the matrix has to replace, so a field it
  // forgets to set shows up in the checks. Streams, Dur and TestID must come through unchanged.
  Options base_{.Host = "ignored",
                .Port = 1,
                .Proto = "udp",
                .Dir = "down",
                .Streams = 2,
                .Dur = std::chrono::seconds(5),
                .RateKbps = 8000,
                .RDP = true,
                .Headers = "tool",
                .TestID = 77};
  std::stop_source stop_;
  std::vector<Options> runs_;
  std::vector<Call> calls_;
};

TEST_F(MatrixFixture, EightCellsWrapByWrapWithTheirOptions) {
  const TLSConfig tls{.ServerName = "n1.korvane.test", .NextProtos = {"korvane"}};
  const auto cells = run(tls);
  struct Want {
    const char* wrap;
    int port;
    bool http, tls;
    const char* headers;
  };
  // Port 443 comes before 80 within a wrap. The https rows alone carry TLS, and the native rows
  // alone go without HTTP.
  const Want want[] = {
      {"https", 443, true, true, "browser"},   {"https", 80, true, true, "browser"},
      {"http", 443, true, false, "browser"},   {"http", 80, true, false, "browser"},
      {"http-tool", 443, true, false, "tool"}, {"http-tool", 80, true, false, "tool"},
      {"native", 443, false, false, "tool"},   {"native", 80, false, false, "tool"},
  };
  // These sizes must hold before the loop indexes both vectors, hence ASSERT and not EXPECT.
  ASSERT_EQ(cells.size(), 8u);
  ASSERT_EQ(runs_.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Options& o = runs_[i];
    EXPECT_EQ(cells[i].Wrap, want[i].wrap);
    EXPECT_EQ(cells[i].Port, want[i].port);
    ASSERT_TRUE(cells[i].Result);
    EXPECT_EQ(cells[i].Result->Wrap, want[i].wrap);  // "native" too
    EXPECT_EQ(o.Host, "node.example");
    EXPECT_EQ(o.Port, want[i].port);
    EXPECT_EQ(o.Proto, "tcp");
    EXPECT_EQ(o.Dir, "up");
    EXPECT_EQ(o.RateKbps, 0u);
    EXPECT_EQ(o.HTTP, want[i].http);
    EXPECT_EQ(o.TLS.has_value(), want[i].tls);
    if (o.TLS) {
      EXPECT_EQ(o.TLS->ServerName, "n1.korvane.test");
    }
    EXPECT_EQ(o.Headers, want[i].headers);
    // Everything else comes from the base.
    EXPECT_EQ(o.Streams, 2);
    EXPECT_EQ(o.Dur, std::chrono::seconds(5));
    EXPECT_EQ(o.TestID, 77u);
  }
  ASSERT_EQ(calls_.size(), 16u);
  EXPECT_EQ(calls_[0].label, "HTTPS · TCP/443 上行");
  EXPECT_EQ(calls_[15].label, "自有协议 · TCP/80 上行");
  for (size_t i = 0; i < calls_.size(); ++i) {
    // Two calls share a cell, so calls 4 and 5 both give 4 / 2 + 1 = 3, and the odd one has the
    // result.
    EXPECT_EQ(calls_[i].index, static_cast<int>(i / 2) + 1);
    EXPECT_EQ(calls_[i].total, 8);
    EXPECT_EQ(calls_[i].hasResult, i % 2 == 1);
  }
}

TEST_F(MatrixFixture, WithoutTLSTheHTTPSCellsAreReserved) {
  const auto cells = run(std::nullopt);
  ASSERT_EQ(cells.size(), 8u);
  // The two https cells are filled in without calling the runner, which leaves 8 - 2 = 6 runs. The
  // calls add up to 2 x 1 + 6 x 2 = 14.
  EXPECT_EQ(runs_.size(), 6u);
  for (int i : {0, 1}) {
    const records::Result& r = *cells[static_cast<size_t>(i)].Result;
    EXPECT_EQ(r.Port, i == 0 ? 443 : 80);
    EXPECT_EQ(r.Proto, "tcp");
    EXPECT_EQ(r.Dir, "up");
    EXPECT_EQ(r.Wrap, "https");
    EXPECT_EQ(r.Reach, records::kReachReserved);
    EXPECT_EQ(r.Err, "节点没有 HTTPS 证书，这一格无法测量");
  }
  // A placeholder gets only the call with its result.
  ASSERT_EQ(calls_.size(), 14u);
  EXPECT_EQ(calls_[0].index, 1);
  EXPECT_TRUE(calls_[0].hasResult);
  EXPECT_EQ(calls_[1].index, 2);
  EXPECT_TRUE(calls_[1].hasResult);
  // Call 2 belongs to the third cell, the first one that is really run, so it is an announcement.
  EXPECT_FALSE(calls_[2].hasResult);
}

// The cell a stop cuts short is neither reached nor blocked: it is dropped,
// its row never printed, and no later cell runs.
TEST_F(MatrixFixture, StopDropsTheCellItCutShort) {
  // An empty TLSConfig still counts as present, so the https cells are run and the third run is
  // http on 443.
  const auto cells = run(TLSConfig{}, 3);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells.back().Wrap, "https");
  EXPECT_EQ(cells.back().Port, 80);
  // The third run did start, so it is counted here although its cell is missing from the result.
  EXPECT_EQ(runs_.size(), 3u);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().index, 3);
  EXPECT_FALSE(calls_.back().hasResult);
}

}  // namespace
}  // namespace korvane::measure
