#include "cmd/korvane/test_runner.h"

#include <chrono>

#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "console/color.h"
#include "console/console.h"
#include "console/live_progress.h"
#include "console/rows.h"
#include "measure/probe.h"
#include "measure/throughput.h"
#include "verdict/analyze.h"

namespace korvane::cli {

records::Result reservedPlaceholder(int port, const std::string& proto) {
  records::Result r;
  r.Port = port;
  r.Proto = proto;
  r.Dir = "probe";
  r.Reach = records::kReachReserved;
  return r;
}

records::Result reservedOrProbe(std::stop_token ctx, int port, const std::string& proto, const target& t) {
  if (t.reserved.contains(port)) return reservedPlaceholder(port, proto);
  return measure::Probe(ctx, t.dialHost, port, proto, std::chrono::seconds(5));
}

int probePorts(std::stop_token ctx, const std::vector<int>& ports, const std::string& proto, const target& t,
               std::vector<records::Result>& tests) {
  int code = kExitOK;
  for (int port : ports) {
    if (ctx.stop_requested()) break;
    records::Result r = reservedOrProbe(ctx, port, proto, t);
    if (ctx.stop_requested()) break;
    tests.push_back(std::move(r));
    console::printProbe(tests.back());
    const records::Reach& reach = tests.back().Reach;
    if (reach != records::kReachOK && reach != records::kReachReserved) code = kExitBlocked;
  }
  return code;
}

std::string queueNoticeText(base::Duration wait) {
  return "  " +
         console::paint(console::colors().grey, base::Sprintf("节点正在服务另一组测试，排队中… %.0fs",
                                                              std::chrono::duration<double>(wait).count()));
}

void cliQueueNotice(base::Duration wait) { console::out().Status(queueNoticeText(wait)); }

measure::Options baseOptions(const common& c, const target& t, uint64_t testID) {
  measure::Options o;
  o.Host = t.dialHost;
  o.Proto = c.udp ? "udp" : "tcp";
  o.Dir = "down";
  o.Streams = c.streams;
  o.Dur = c.dur;
  o.RateKbps = c.perStream(o.Proto);
  o.TestID = testID;
  o.OnQueue = cliQueueNotice;
  return o;
}

void showThroughput(const records::Result& r) { console::printThroughput(r, verdict::Analyze(r.Samples)); }

records::Result runThroughput(std::stop_token ctx, measure::Options opts, const common& c) {
  console::LiveProgress live(console::out(), console::isTTY() && !c.jsonOut);
  opts.OnProgress = live.Callback();
  records::Result r = measure::Throughput(ctx, std::move(opts));
  live.Stop();
  if (!ctx.stop_requested()) showThroughput(r);
  return r;
}

}  // namespace korvane::cli
