/*
 * Traces the path to a host by probing with a rising TTL and summing up the answers of each hop.
 * Trace resolves the host, opens a tracer and hands both it and the result to walkHops, which
 * appends one hop per TTL and lets hopStats work out loss and median. Only a walk that ended
 * without the destination, an error or a cancellation goes on to the follow-up ping.
 */
#include "path/trace.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "measure/classify.h"
#include "path/icmp_ping.h"
#include "records/round2.h"

namespace korvane::path {
namespace {

constexpr int kDefaultMaxHops = 20;
constexpr int kDefaultProbes = 3;
constexpr base::Duration kDefaultProbeTimeout = std::chrono::seconds(1);
// Routers often stay silent; only this many silent hops in a row after one
// that answered mean the rest of the path will not answer either.
constexpr int kSilenceLimit = 5;
constexpr int kFollowUpPings = 2;

}  // namespace

void hopStats(int probes, std::vector<double> rtts, records::Hop& h) {
  const int answers = static_cast<int>(rtts.size());
  // With 3 probes and 2 answers this is (3 - 2) * 100 / 3 = 33.
  h.Loss = probes > 0 ? (probes - answers) * 100 / probes : 0;
  if (rtts.empty()) return;
  std::sort(rtts.begin(), rtts.end());
  h.RTTMs = records::Round2(rtts[rtts.size() / 2]);
}

bool walkHops(const measure::Canceler& cancel, tracer& t, int maxHops, int probes, base::Duration timeout,
              const TraceProgressFunc& onProbe, records::TraceResult& r) {
  // Lives across hops, so during a silent hop the callback still sees the last address and round
  // trip that were found.
  records::TraceProgress progress{.Probes = probes};
  int silent = 0;
  bool answered = false;
  for (int ttl = 1; ttl <= maxHops && !cancel.Canceled(); ++ttl) {
    records::Hop h{.TTL = ttl};
    std::vector<double> rtts;
    for (int i = 0; i < probes && !cancel.Canceled(); ++i) {
      progress.TTL = ttl;
      progress.Probe = i + 1;
      if (onProbe) onProbe(progress);
      auto answer = t.Probe(ttl, timeout);
      if (!answer) {
        r.Err = answer.error().Message();
        return false;
      }
      // A silent probe adds no round trip, which is how hopStats comes to count it as lost.
      if (answer->IP.empty()) continue;
      h.IP = answer->IP;
      h.Dest = h.Dest || answer->Dest;
      rtts.push_back(answer->RTTMs);
      progress.LastIP = answer->IP;
      progress.LastRTTMs = answer->RTTMs;
    }
    hopStats(probes, std::move(rtts), h);
    r.Hops.push_back(h);
    if (h.Dest) return false;
    // If hop 4 answers and hops 5 to 9 stay silent, the walk ends after hop 9. Without an earlier
    // answer it runs on to maxHops, since silence close to the start says nothing about the rest.
    if (!h.IP.empty()) {
      silent = 0;
      answered = true;
    } else if (++silent >= kSilenceLimit && answered) {
      break;
    }
  }
  return true;
}

records::TraceResult Trace(std::stop_token ctx, const std::string& host, int maxHops, int probes,
                           base::Duration timeout, const TraceProgressFunc& onProbe) {
  if (maxHops < 1) maxHops = kDefaultMaxHops;
  if (probes < 1) probes = kDefaultProbes;
  if (timeout <= base::Duration::zero()) timeout = kDefaultProbeTimeout;
  records::TraceResult r{.Host = host};
  const auto dst = ResolveTarget(host);
  if (!dst) {
    r.Err = dst.error().Message();
    return r;
  }
  r.IP = dst->Text;
  // Declared before the tracer, which keeps a reference to it and so must be destroyed first.
  const measure::Canceler cancel(ctx);
  auto t = newTracer(cancel, *dst);
  if (!t) {
    if (base::Is(t.error(), ErrICMPUnsupported())) {
      r.Unsupported = true;
    } else {
      r.Err = t.error().Message();
    }
    return r;
  }
  if (!walkHops(cancel, **t, maxHops, probes, timeout, onProbe, r)) return r;
  if (cancel.Canceled()) {
    // A walk cut short never learnt whether the destination answers: no
    // follow-up ping, and not "truncated".
    r.Err = measure::canceledError().Message();
    return r;
  }
  // Destroys the tracer itself, closing its socket before the ping starts.
  t->reset();
  r.Truncated = true;
  r.DestAnswers = PingICMP(ctx, dst->Text, kFollowUpPings, timeout).Recv > 0;
  return r;
}

}  // namespace korvane::path
