// The receiving half of a UDP download: batches of datagrams, each stamped
// by the kernel on arrival for an honest jitter, counted one by one.
#include <cerrno>

#include "measure/datagram_receiver.h"
#include "measure/progress.h"
#include "measure/result_fill.h"
#include "measure/throughput_udp.h"
#include "measure/udp_stats.h"

namespace korvane::measure {
namespace {

constexpr base::Duration kUDPReadGrace = std::chrono::seconds(3);
constexpr base::Duration kLateData = std::chrono::milliseconds(500);
// The node sends until the duration is over: data that stopped this much
// sooner, with no end datagram, was cut (the node went away, or the path).
constexpr base::Duration kCutSlack = std::chrono::milliseconds(300);

// Handles one received batch; false once the download is over. `last` is the
// time of the latest data datagram.
bool account(std::span<const DatagramReceiver::Datagram> batch, Buckets& buckets, Deadline start,
             base::Duration dur, UDPDownloadStats& stats, Deadline& last) {
  const Deadline now = Clock::now();
  const int64_t wall = base::Time::Now().UnixNanos();
  for (const DatagramReceiver::Datagram& d : batch) {
    auto h = proto::ParseUDPHeader(d.Head);
    if (!h) continue;
    if (h->Kind == proto::kKindEnd) {
      stats.End(h->Seq);
      return false;
    }
    if (h->Kind != proto::kKindData) continue;
    last = now;
    buckets.Add(now - start, d.Length);
    const int64_t arrival = d.ArrivalNanos != 0 ? d.ArrivalNanos : wall;
    stats.Data(h->Seq, d.Length, static_cast<double>(arrival - h->SentNanos) / 1e6);
    if (now - start > dur + kLateData) return false;  // the end datagram was lost
  }
  return true;
}

}  // namespace

void udpDownload(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, records::Result& r) {
  const Deadline deadline = start + opts.Dur + kUDPReadGrace;
  // Receive offload pairs with the node's send offload, which only paced
  // tests use; unpaced datagrams come one by one, and then reading only
  // their heads, 64 to a call, keeps the receiver ahead of the sender.
  DatagramReceiver batch(conn.Fd(), opts.RateKbps != 0);
  UDPDownloadStats stats;
  Deadline last = start;
  for (;;) {
    const int n = batch.Receive();
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !conn.Cancel().Wait(conn.Fd(), POLLIN, deadline)) break;
      continue;
    }
    if (!account(batch.Datagrams(), buckets, start, opts.Dur, stats, last)) break;
  }
  base::Duration elapsed = Clock::now() - start;
  if (!stats.Ended() && !conn.Cancel().Canceled() && last < start + opts.Dur - kCutSlack) {
    r.cut = records::Result::Cut{static_cast<int>(wholeMs(last - start)), false};
    elapsed = std::max<base::Duration>(last - start, std::chrono::milliseconds(1));
  }
  r.Bytes = stats.Bytes();
  r.Mbps = mbps(r.Bytes, elapsed);
  r.Samples = toSamples(buckets.Snapshot(), elapsed);
  stats.Fill(r);
}

}  // namespace korvane::measure
