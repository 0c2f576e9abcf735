#include "measure/throughput.h"

#include "base/format.h"
#include "measure/throughput_http.h"
#include "measure/throughput_tcp.h"
#include "measure/throughput_udp.h"

namespace korvane::measure {
namespace {

constexpr base::Duration kRetryEvery = std::chrono::seconds(2);

records::Result runOnce(const Canceler& cancel, const Options& opts) {
  if (opts.Proto == "udp") return throughputUDP(cancel, opts);
  if (opts.HTTP) return throughputHTTP(cancel, opts);
  return throughputTCP(cancel, opts);
}

}  // namespace

std::string wrapOf(const Options& opts) {
  // Combinations are tested before the single options they contain; in another order "https" would
  // come out as "http".
  if (opts.HTTP && opts.TLS) return "https";
  if (opts.HTTP && opts.Headers == "tool") return "http-tool";
  if (opts.HTTP) return "http";
  if (opts.RDP && opts.TLS) return "rdp";
  if (opts.TLS) return "tls";
  return "";
}

records::Result throughputWith(const Canceler& cancel, Options opts, const TestRun& run,
                               const QueueClock& clock) {
  opts.applyDefaults();
  const Deadline waitStart = clock.now();
  for (;;) {
    records::Result r = run(cancel, opts);
    if (!r.busy) {
      r.Wrap = wrapOf(opts);
      return r;
    }
    const base::Duration waited = clock.now() - waitStart;
    if (waited >= opts.QueueWait) {
      r.Err =
          base::Sprintf("节点忙，排队 %.0f 秒仍未拿到测试位", std::chrono::duration<double>(waited).count());
      return r;
    }
    if (opts.OnQueue) opts.OnQueue(waited);
    if (!clock.sleep(cancel, kRetryEvery)) {
      r.Err = "已取消";
      return r;
    }
  }
}

records::Result Throughput(std::stop_token ctx, Options opts) {
  const Canceler cancel(std::move(ctx));
  const QueueClock clock{
      .now = [] { return Clock::now(); },
      .sleep = [](const Canceler& c, base::Duration d) { return c.SleepUntil(Clock::now() + d); },
  };
  return throughputWith(cancel, std::move(opts), runOnce, clock);
}

}  // namespace korvane::measure
