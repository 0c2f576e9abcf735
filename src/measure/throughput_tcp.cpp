#include "measure/throughput_tcp.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/random.h"
#include "measure/classify.h"
#include "measure/progress.h"
#include "measure/result_fill.h"
#include "measure/tcp_info.h"
#include "measure/tls_client.h"
#include "proto/pacer.h"
#include "proto/rdp.h"

namespace korvane::measure {
namespace {

constexpr size_t kReadBuffer = 256 * 1024;
// Writes larger than this gain nothing; it bounds what a caller's Payload allocates.
constexpr size_t kMaxWriteBuffer = 4 << 20;
constexpr base::Duration kReadGrace = std::chrono::seconds(5);
constexpr base::Duration kSummaryWait = std::chrono::seconds(10);
// The node's data for a stream runs until its Hello plus the duration at the
// earliest: a stream whose last byte came this much sooner was cut.
constexpr base::Duration kCutSlack = std::chrono::milliseconds(300);

base::Error prefixed(const std::string& prefix, const base::Error& cause) {
  return base::Error::Wrap(prefix + cause.Message(), cause);
}

// Sends the RDP connection request and reads the 19-byte confirm, whatever it says.
std::expected<void, base::Error> rdpPreamble(Conn& conn, base::Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  const auto request = proto::RDPConnectRequest();
  if (auto w = conn.WriteAll(request, deadline); !w) return w;
  std::array<uint8_t, proto::kRDPFrameSize> confirm{};
  if (auto r = conn.ReadFull(confirm, deadline); !r)
    return std::unexpected(prefixed("measure: RDP 协商无回应: ", r.error()));
  return {};
}

// Opens the streams one after the other. A busy answer to a later stream of a
// group the node already admitted is its stream limit, not a queue: waiting
// would never help, so it is reported as a refusal.
std::expected<std::vector<Stream>, base::Error> openStreams(const Canceler& cancel, uint8_t op,
                                                            const Options& opts) {
  std::vector<Stream> streams;
  const auto durMs = static_cast<uint32_t>(wholeMs(opts.Dur));
  for (int i = 0; i < opts.Streams; ++i) {
    auto s = tcpHandshake(cancel, op, durMs, static_cast<uint32_t>(i), opts);
    if (!s) {
      if (i > 0 && base::Is(s.error(), ErrBusy())) return std::unexpected(refusalError(proto::kStatusBusy));
      return std::unexpected(s.error());
    }
    streams.push_back(std::move(*s));
  }
  return streams;
}

}  // namespace

std::expected<Stream, base::Error> tcpHandshake(const Canceler& cancel, uint8_t op, uint32_t durMs,
                                                uint32_t streamIdx, const Options& opts) {
  auto conn = Dial(cancel, "tcp", opts.Host, opts.Port, opts.Timeout);
  if (!conn) return std::unexpected(conn.error());
  if (opts.RDP && opts.TLS) {
    if (auto r = rdpPreamble(*conn, opts.Timeout); !r) return std::unexpected(r.error());
  }
  if (opts.TLS) {
    if (auto t = startTLS(*conn, *opts.TLS, opts.Host, Clock::now() + opts.Timeout); !t) {
      return std::unexpected(prefixed("measure: TLS handshake: ", t.error()));
    }
  }
  const Deadline helloAt = Clock::now();
  const Deadline deadline = helloAt + opts.Timeout;
  proto::Hello hello{.Op = op,
                     .Flags = 0,
                     .DurMs = durMs,
                     .RateKbps = opts.RateKbps,
                     .PayloadSize = static_cast<uint32_t>(opts.Payload),
                     .StreamIdx = streamIdx,
                     .TestID = opts.TestID};
  if (auto w = conn->WriteAll(hello.Marshal(), deadline); !w) return std::unexpected(w.error());
  std::array<uint8_t, proto::kAckSize> buf{};
  if (auto r = conn->ReadFull(buf, deadline); !r) return std::unexpected(r.error());
  auto ack = proto::ParseAck(buf);
  if (!ack) return std::unexpected(ack.error());
  if (ack->Status != proto::kStatusAccepted) return std::unexpected(statusError(ack->Status));
  return Stream{std::move(*conn), std::move(*ack), helloAt};
}

StreamEnd readInto(Conn& conn, Buckets& buckets, Deadline start, base::Duration dur) {
  std::vector<uint8_t> scratch(kReadBuffer);
  const Deadline deadline = start + dur + kReadGrace;
  StreamEnd end{start, false};
  for (;;) {
    auto n = conn.Discard(scratch, deadline);
    // End of stream after the duration, or an error: what was counted stands.
    if (!n) {
      end.closed = base::Is(n.error(), errEOF());
      return end;
    }
    const Deadline now = Clock::now();
    end.last = now;
    buckets.Add(now - start, static_cast<int64_t>(*n));
    if (now - start > dur) return end;
  }
}

StreamEnd writeFrom(Conn& conn, Buckets& buckets, Deadline start, base::Duration dur,
                    std::span<const uint8_t> payload, uint32_t rateKbps) {
  std::optional<TimerSlack> slack;
  if (rateKbps != 0) slack.emplace();
  proto::Pacer pacer(rateKbps);
  // Paced, the buffer goes out in pieces of a few ms at the rate, walking
  // through it so that the bytes on the wire stay the random ones.
  const size_t piece = pacer.PieceSize(payload.size());
  const Deadline end = start + dur;
  Deadline now = Clock::now();
  StreamEnd ended{start, false};
  size_t off = 0;
  while (now < end) {
    if (off + piece > payload.size()) off = 0;
    auto n = conn.WriteSome(payload.subspan(off, piece), end + kReadGrace);
    // A node that went away resets the stream: the write fails (EPIPE, reset).
    if (!n) {
      ended.closed = base::Is(n.error(), errEOF());
      return ended;
    }
    off += *n;
    now = Clock::now();
    ended.last = now;
    buckets.Add(now - start, static_cast<int64_t>(*n));
    if (const auto wait = pacer.Due(static_cast<int64_t>(*n)); wait > base::Duration::zero()) {
      if (!conn.Cancel().SleepUntil(now + wait)) return ended;
      now = Clock::now();
    }
  }
  conn.CloseWrite();
  ended.last = std::max(ended.last, end);  // ran to its end, paced or not
  return ended;
}

std::optional<records::Result::Cut> transferCut(std::span<const Stream> streams, std::span<const StreamEnd> ends,
                                               Deadline start, base::Duration dur) {
  if (streams.empty() || streams.size() != ends.size()) return std::nullopt;
  Deadline last = start;
  bool closed = false;
  for (size_t i = 0; i < streams.size(); ++i) {
    if (ends[i].last >= streams[i].hello + dur - kCutSlack) return std::nullopt;
    last = std::max(last, ends[i].last);
    closed = closed || ends[i].closed;
  }
  return records::Result::Cut{static_cast<int>(wholeMs(last - start)), closed};
}

proto::Summary readSummary(Conn& conn) {
  std::array<uint8_t, proto::kSummarySize> buf{};
  if (!conn.ReadFull(buf, Clock::now() + kSummaryWait)) return {};
  return proto::ParseSummary(buf).value_or(proto::Summary{});
}

namespace {

struct Slot {
  proto::Summary summary;
  std::optional<records::TCPStat> stat;
};

std::vector<uint8_t> randomPayload(int size) {
  std::vector<uint8_t> buf(std::min(static_cast<size_t>(size), kMaxWriteBuffer));
  // Random bytes keep compressing links honest; should the source fail the
  // zeros still measure an uncompressed path correctly.
  if (!base::RandomBytes(buf)) std::fill(buf.begin(), buf.end(), uint8_t{0});
  return buf;
}

// Runs every stream on a thread of its own and waits for all. A stream whose
// thread cannot start is closed; the others still count.
std::optional<std::string> runStreams(std::vector<Stream>& streams, std::vector<Slot>& slots,
                                      std::vector<StreamEnd>& ends, Buckets& buckets, Deadline start,
                                      const Options& opts) {
  const bool up = opts.Dir == "up";
  const std::vector<uint8_t> payload = up ? randomPayload(opts.Payload) : std::vector<uint8_t>{};
  std::optional<std::string> failure;
  std::vector<std::jthread> tasks;
  tasks.reserve(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    auto task = [&, i] {
      Conn& conn = streams[i].conn;
      if (up) {
        ends[i] = writeFrom(conn, buckets, start, opts.Dur, payload, opts.RateKbps);
        slots[i].summary = readSummary(conn);
        slots[i].stat = tcpStat(conn);
      } else {
        ends[i] = readInto(conn, buckets, start, opts.Dur);
      }
      conn.Close();
    };
    try {
      tasks.emplace_back(task);
    } catch (const std::system_error& e) {
      streams[i].conn.Close();
      failure = std::string("measure: cannot start stream: ") + e.what();
    }
  }
  tasks.clear();  // joins
  return failure;
}

// Upload totals come from the node when it answered: the sum of its byte
// counts over the longest of its receive times. Kernel counters are merged.
void applyUploadSummaries(records::Result& r, const std::vector<Slot>& slots, int64_t& total,
                          base::Duration& elapsed) {
  uint64_t nodeBytes = 0;
  uint32_t longestMs = 0;
  for (const Slot& s : slots) {
    nodeBytes += s.summary.Bytes;
    longestMs = std::max(longestMs, s.summary.DurMs);
  }
  if (nodeBytes > 0) {
    total = static_cast<int64_t>(nodeBytes);
    if (longestMs != 0) elapsed = std::chrono::milliseconds(longestMs);
  }
  records::TCPStat merged;
  for (const Slot& s : slots) {
    if (s.stat) merge(merged, *s.stat);
  }
  if (merged.Streams == 0) return;
  if (merged.BytesOut == 0) merged.BytesOut = static_cast<uint64_t>(total);
  r.TCP = merged;
}

}  // namespace

records::Result throughputTCP(const Canceler& cancel, const Options& opts) {
  records::Result r = startResult(opts, "tcp", opts.Streams);
  const bool up = opts.Dir == "up";
  auto streams = openStreams(cancel, up ? proto::kOpUpload : proto::kOpDownload, opts);
  if (!streams) {
    failResult(r, streams.error());
    return r;
  }
  r.Reach = records::kReachOK;
  r.ObservedPort = streams->front().ack.ObservedPort;
  r.NodeID = streams->front().ack.NodeID;

  Buckets buckets(opts.Dur);
  std::vector<Slot> slots(streams->size());
  std::vector<StreamEnd> ends(streams->size());
  const Deadline start = Clock::now();
  auto watch = watchProgress(buckets, start, opts.Dur, opts.OnProgress);
  if (auto failure = runStreams(*streams, slots, ends, buckets, start, opts)) r.Err = *failure;
  watch->Stop();
  base::Duration elapsed = Clock::now() - start;
  int64_t total = buckets.Sum();
  if (!cancel.Canceled()) r.cut = transferCut(*streams, ends, start, opts.Dur);
  // A cut transfer counts only while data moved: the silence after the cut
  // is no rate of the port, and no drop a shaper made.
  if (r.cut) elapsed = std::max<base::Duration>(std::chrono::milliseconds(r.cut->ms), std::chrono::milliseconds(1));
  if (up && !r.cut) applyUploadSummaries(r, slots, total, elapsed);

  r.Bytes = total;
  r.Mbps = mbps(total, elapsed);
  r.Samples = toSamples(buckets.Snapshot(), elapsed);
  return r;
}

}  // namespace korvane::measure
