// The sending half of a UDP upload: paced batches (segmentation offload or
// sendmmsg), each datagram a 24-byte header of its own followed by one shared
// zero filler, then the end datagram and the node's summary.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "measure/progress.h"
#include "measure/result_fill.h"
#include "measure/throughput_udp.h"
#include "proto/datagram_sender.h"
#include "proto/pacer.h"

namespace korvane::measure {
namespace {

constexpr int kSendBatch = proto::DatagramSender::kMaxBatch;
constexpr uint32_t kDefaultUploadKbps = 50000;
constexpr int kMinDatagram = 32;
// The node's own datagram limit; larger ones could not be sent in one piece.
constexpr int kMaxDatagram = 60000;
constexpr int kEndAttempts = 3;
constexpr base::Duration kUDPSummaryWait = std::chrono::seconds(2);
constexpr base::Duration kSendGrace = std::chrono::seconds(5);

// About a millisecond of traffic per batch: paced senders stay smooth, an
// unpaced one amortises its system calls.
int batchFor(uint32_t rateKbps, int size) {
  const int64_t perMs = int64_t{rateKbps} * 125 / 1000 / size;
  return static_cast<int>(std::clamp<int64_t>(perMs, 1, kSendBatch));
}

struct Sent {
  uint64_t packets = 0;
  int64_t bytes = 0;
};

// The datagrams of one batch numbered from `seq` and sent; how many went
// out, or -1 with errno.
class SendBatch {
 public:
  explicit SendBatch(int size)
      : filler_(static_cast<size_t>(size) - proto::kUDPHeaderSize), out_(filler_, nullptr, 0) {}
  int Send(int fd, int n, uint64_t seq) {
    const int64_t now = base::Time::Now().UnixNanos();
    for (int i = 0; i < n; ++i) {
      proto::UDPHeader{.Kind = proto::kKindData, .Seq = seq + static_cast<uint64_t>(i), .SentNanos = now}
          .PutHeader(out_.Header(i));
    }
    return out_.Send(fd, 0, n);
  }

 private:
  std::vector<uint8_t> filler_;
  proto::DatagramSender out_;
};

Sent sendData(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, uint32_t rate, int size) {
  TimerSlack slack;
  proto::Pacer pacer(rate);
  SendBatch batch(size);
  const int perBatch = batchFor(rate, size);
  const Deadline end = start + opts.Dur;
  Sent sent;
  for (Deadline now = Clock::now(); now < end;) {
    const int n = batch.Send(conn.Fd(), perBatch, sent.packets);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !conn.Cancel().Wait(conn.Fd(), POLLOUT, end + kSendGrace)) break;
      continue;
    }
    now = Clock::now();
    const int64_t bytes = int64_t{n} * size;
    buckets.Add(now - start, bytes);
    sent.packets += static_cast<uint64_t>(n);
    sent.bytes += bytes;
    if (const auto wait = pacer.Due(bytes); wait > base::Duration::zero()) {
      if (!conn.Cancel().SleepUntil(now + wait)) break;
      now = Clock::now();
    }
  }
  return sent;
}

// Sends the end datagram up to 3 times, 2 s for the summary after each.
std::optional<proto::Summary> endAndSummary(Conn& conn, uint64_t packets) {
  std::array<uint8_t, proto::kUDPHeaderSize> end{};
  std::array<uint8_t, 512> buf{};
  for (int attempt = 0; attempt < kEndAttempts; ++attempt) {
    proto::UDPHeader{.Kind = proto::kKindEnd, .Seq = packets, .SentNanos = base::Time::Now().UnixNanos()}
        .PutHeader(end);
    const Deadline deadline = Clock::now() + kUDPSummaryWait;
    if (!conn.WriteAll(end, deadline) && conn.Cancel().Canceled()) return std::nullopt;
    auto n = conn.ReadSome(buf, deadline);
    if (!n) {
      if (conn.Cancel().Canceled()) return std::nullopt;
      continue;
    }
    const auto datagram = std::span(buf).first(*n);
    auto h = proto::ParseUDPHeader(datagram);
    if (!h || h->Kind != proto::kKindSummary) continue;
    if (datagram.size() < proto::kUDPHeaderSize + proto::kSummarySize) return std::nullopt;
    auto s = proto::ParseSummary(datagram.subspan(proto::kUDPHeaderSize));
    return s ? std::optional(*s) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void udpUpload(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, records::Result& r) {
  const uint32_t rate = opts.RateKbps != 0 ? opts.RateKbps : kDefaultUploadKbps;
  const int size = opts.Payload < kMinDatagram ? 1200 : std::min(opts.Payload, kMaxDatagram);
  const Sent sent = sendData(conn, buckets, start, opts, rate, size);
  const proto::Summary summary = endAndSummary(conn, sent.packets).value_or(proto::Summary{});

  r.Bytes = static_cast<int64_t>(summary.Bytes);
  if (r.Bytes == 0) {
    r.Bytes = sent.bytes;
    r.Err = "节点未回传上行汇总，数值为客户端发送量（可能高于实际到达量）";
  }
  const base::Duration dur =
      summary.DurMs != 0 ? base::Duration(std::chrono::milliseconds(summary.DurMs)) : Clock::now() - start;
  r.Mbps = mbps(r.Bytes, dur);
  r.Samples = toSamples(buckets.Snapshot(), dur);
  if (sent.packets != 0 && summary.Packets != 0) {
    const double lost = static_cast<double>(sent.packets) - static_cast<double>(summary.Packets);
    r.LossPct = std::max(0.0, lost / static_cast<double>(sent.packets) * 100);
  }
}

}  // namespace korvane::measure
