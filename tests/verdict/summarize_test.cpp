/*
 * Checks how per-port verdicts fold into one for the run, and how an upload's TCP counters become
 * the line on loss versus rate limit. Table rows pass built port verdicts and a comparable flag to
 * Summarize and compare the resulting Verdict as a whole, so a field left out of an expectation
 * has to come back at its default. The counter test works on raw Results instead, where direction
 * and list order decide which one is used.
 */
#include <gtest/gtest.h>

#include <vector>

#include "verdict/summarize.h"

namespace korvane::verdict {
namespace {

// The control port is p + 1 and the detail repeats the title, so an expected {8444} or "detail of
// d" shows whose verdict was carried over. With proto and dir empty, the evidence label is the
// bare port number.
records::PortVerdict port(int p, const char* kind, const char* title, const char* proto = "",
                          const char* dir = "") {
  return {.Port = p,
          .Proto = proto,
          .Dir = dir,
          .Verdict = {.Kind = kind,
                      .Title = title,
                      .Detail = std::string("detail of ") + title,
                      .Confidence = "medium",
                      .Evidence = {"own evidence"},
                      .ControlPorts = {p + 1}}};
}

TEST(EngineSummarize, NoPortsMeasured) {
  const records::Verdict v = Summarize({}, true);
  EXPECT_EQ(v, (records::Verdict{.Kind = "inconclusive",
                                 .Title = "没有测到任何端口",
                                 .Detail = "填写的端口都被节点保留，节点不测这些端口。",
                                 .Confidence = "low"}));
}

TEST(EngineSummarize, OnePortIsItsOwnVerdict) {
  // The flag is false, yet a lone verdict passes through untouched: still degraded at medium
  // confidence, with its own evidence rather than a "443：slow" line.
  const std::vector<records::PortVerdict> one = {port(443, "degraded", "slow")};
  EXPECT_EQ(Summarize(one, false), one.front().Verdict);
}

TEST(EngineSummarize, SeveralPorts) {
  struct Case {
    const char* name;
    std::vector<records::PortVerdict> verdicts;
    bool comparable;
    records::Verdict want;
  };
  // The worst kind supplies Kind, Detail and ControlPorts, while Evidence is rebuilt as one line
  // per port in input order. In the first row degraded and port_shaping make 2 problems;
  // inconclusive is not counted. In the last row an unrecognised kind neither outranks ok nor
  // counts as a problem.
  const Case cases[] = {
      {"the worst of four, two with problems",
       {port(80, "ok", "a"), port(443, "degraded", "b"), port(8080, "inconclusive", "c"),
        port(8443, "port_shaping", "d")},
       true,
       {.Kind = "port_shaping",
        .Title = "4 个端口中，2 有问题：d",
        .Detail = "detail of d",
        .Confidence = "medium",
        .Evidence = {"80：a", "443：b", "8080：c", "8443：d"},
        .ControlPorts = {8444}}},
      {"equal ranks keep the first",
       {port(80, "port_blocked", "x"), port(443, "port_blocked", "y")},
       true,
       {.Kind = "port_blocked",
        .Title = "2 个端口中，2 有问题：x",
        .Detail = "detail of x",
        .Confidence = "medium",
        .Evidence = {"80：x", "443：y"},
        .ControlPorts = {81}}},
      {"two inconclusive count no problem",
       {port(80, "inconclusive", "x"), port(443, "inconclusive", "y")},
       true,
       {.Kind = "inconclusive",
        .Title = "2 个端口中，0 有问题：x",
        .Detail = "detail of x",
        .Confidence = "medium",
        .Evidence = {"80：x", "443：y"},
        .ControlPorts = {81}}},
      {"all fine and comparable",
       {port(80, "ok", "x"), port(443, "ok", "y"), port(8080, "ok", "z")},
       true,
       {.Kind = "ok",
        .Title = "3 个端口均未见端口级差异",
        .Detail = "detail of x",
        .Confidence = "medium",
        .Evidence = {"80：x", "443：y", "8080：z"},
        .ControlPorts = {81}}},
      {"all fine but nothing to compare",
       {port(80, "ok", "x"), port(443, "ok", "y"), port(8080, "ok", "z")},
       false,
       {.Kind = "inconclusive",
        .Title = "测了 3 个端口，但能互相比较的不够，不下限速判定",
        .Detail = "detail of x",
        .Confidence = "low",
        .Evidence = {"80：x", "443：y", "8080：z"},
        .ControlPorts = {81}}},
      {"labels carry protocol and direction",
       {port(443, "ok", "x", "tcp", "up"), port(53, "unknown-kind", "y", "udp", "down")},
       true,
       {.Kind = "ok",
        .Title = "2 个端口均未见端口级差异",
        .Detail = "detail of x",
        .Confidence = "medium",
        .Evidence = {"TCP/443 上行：x", "UDP/53 下行：y"},
        .ControlPorts = {444}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summarize(c.verdicts, c.comparable), c.want);
  }
}

TEST(EngineTCPInfo, LossOrLimitTakesTheFirstUploadWithCounters) {
  records::Result down{.Dir = "down"};
  down.TCP = records::TCPStat{.Retrans = 50, .MSS = 1000, .BytesOut = 10000};
  records::Result upBare{.Dir = "up"};
  records::Result up{.Dir = "up"};
  // Default counters still count as counters: what matters is that TCP is set, not what it holds.
  up.TCP = records::TCPStat{};
  records::Result upLater{.Dir = "up"};
  upLater.TCP = records::TCPStat{.Retrans = 50, .MSS = 1000, .BytesOut = 10000};

  // The first has counters but the wrong direction, the second the direction but no counters, so
  // neither qualifies.
  const std::vector<records::Result> none = {down, upBare};
  EXPECT_FALSE(LossOrLimit(none));
  const std::vector<records::Result> runs = {down, upBare, up, upLater};
  EXPECT_EQ(LossOrLimit(runs), "丢包还是限速 → " + records::TCPStat{}.Note());
}

}  // namespace
}  // namespace korvane::verdict
