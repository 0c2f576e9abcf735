/*
 * Fills the common parts of a report and words the rate cap and the traffic estimate from the
 * options. rateLimit, used by methodOf, follows the precedence of common::perStream: an explicit
 * per-stream rate first, then the total split over the streams. newReport sets the identity, the
 * local creation time and an empty set of tests.
 */
#include "cmd/korvane/method.h"

#include <chrono>
#include <ctime>

#include "base/format.h"
#include "cmd/korvane/header.h"

namespace korvane::cli {

namespace {

std::string rateLimit(const common& c, bool tcpAndUDP) {
  const uint32_t perStream = c.perStream(c.udp ? "udp" : "tcp");
  if (perStream == 0) return "无";
  if (c.rateKbps >= 1) return base::Sprintf("%d Kbps/流（显式指定，双端已协商）", c.rateKbps);
  if (tcpAndUDP)
    return base::Sprintf("总量 %d Mbps，TCP 平摊为 %u Kbps/流，UDP 单流 %u Kbps（双端已协商）", c.rateMbps,
                         c.perStream("tcp"), c.perStream("udp"));
  return base::Sprintf("总量 %d Mbps，平摊为 %u Kbps/流（双端已协商）", c.rateMbps, perStream);
}

// Now in the machine's own zone, as a report's creation time is written.
base::Time localNow() {
  const base::Time now = base::Time::Now();
  const time_t secs = now.UnixSeconds();
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return now;
  // tm_gmtoff is the offset in force at this moment, in seconds east of UTC, daylight saving
  // included.
  return now.In(static_cast<int>(local.tm_gmtoff));
}

}  // namespace

report::Method methodOf(const std::string& controlPorts, const common& c, bool tcpAndUDP) {
  report::Method m;
  m.Timing = "按时长计时，非按字节；时长在握手中双端协商";
  m.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(c.dur).count();
  m.Streams = c.streams;
  m.BucketMs = 100;
  m.RateLimit = rateLimit(c, tcpAndUDP);
  m.ControlPorts = controlPorts;
  m.Clock = "客户端单调时钟";
  return m;
}

report::Report newReport(const std::string& title, const target& t) {
  report::Report r;
  r.Schema = report::kSchema;
  r.CreatedAt = localNow();
  r.Source = "cli";
  r.Title = title;
  r.Client = {version(), "linux", "amd64"};
  r.Node = t.node;
  r.Tests.emplace();
  return r;
}

std::string trafficEstimate(const common& c, int items) {
  const double seconds = std::chrono::duration<double>(c.dur).count();
  const double rate = c.rateKbps >= 1 ? double(c.rateKbps) * c.streams / 1000 : double(c.rateMbps);
  // The factor 0.125 turns megabits into megabytes: 50 Mbps for 8 s is 50 * 8 * 0.125 = 50 MB per
  // item.
  const double perItem = rate > 0 ? rate * seconds * 0.125 : 0;
  return base::Sprintf("预计流量 %d 项 × %.1f MB ≈ %.0f MB", items, perItem, items * perItem);
}

}  // namespace korvane::cli
