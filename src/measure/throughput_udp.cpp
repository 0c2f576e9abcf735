#include "measure/throughput_udp.h"

#include <sys/socket.h>

#include "measure/classify.h"
#include "measure/progress.h"
#include "measure/result_fill.h"

namespace korvane::measure {
namespace {

constexpr int kHelloAttempts = 3;
// How often a lost Ack is asked for again while the download's data already arrives.
constexpr base::Duration kAskAgainGap = std::chrono::milliseconds(20);
// Large socket buffers keep a fast UDP test from losing datagrams in this
// host's own queues (4 MB measured 0 % loss on loopback).
constexpr int kSocketBuffer = 4 << 20;

void growBuffers(int fd) {
  for (int opt : {SO_RCVBUF, SO_SNDBUF}) {
    const int force = opt == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
    if (setsockopt(fd, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
      setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof kSocketBuffer);
    }
  }
}

}  // namespace

std::expected<Stream, base::Error> udpHandshake(const Canceler& cancel, uint8_t op, uint32_t durMs,
                                                const Options& opts) {
  auto conn = Dial(cancel, "udp", opts.Host, opts.Port, opts.Timeout);
  if (!conn) return std::unexpected(conn.error());
  growBuffers(conn->Fd());
  const proto::Hello hello{.Op = op,
                           .Flags = 0,
                           .DurMs = durMs,
                           .RateKbps = opts.RateKbps,
                           .PayloadSize = static_cast<uint32_t>(opts.Payload),
                           .StreamIdx = 0,
                           .TestID = opts.TestID};
  const auto frame = hello.Marshal();
  std::array<uint8_t, 512> buf{};
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    if (auto w = conn->WriteAll(frame, Clock::now() + opts.Timeout); !w) return std::unexpected(w.error());
    const Deadline deadline = Clock::now() + opts.Timeout;
    Deadline asked{};  // the first data datagram asks again at once
    for (;;) {
      auto n = conn->ReadSome(buf, deadline);
      if (!n) {
        if (isTimeout(n.error())) break;  // ask again
        return std::unexpected(n.error());
      }
      const auto datagram = std::span(buf).first(*n);
      // An Ack is exactly its size: a download's data datagrams begin with
      // the same magic and version, and their kind would read as a status.
      if (*n == proto::kAckSize) {
        auto ack = proto::ParseAck(datagram);
        if (!ack) continue;  // a stray or garbled datagram
        if (ack->Status != proto::kStatusAccepted) return std::unexpected(statusError(ack->Status));
        return Stream{std::move(*conn), std::move(*ack)};
      }
      // Data flowing means the node took the test but its Ack was lost on
      // the way: asked again, the node acknowledges again and keeps its one
      // sender. The datagrams read meanwhile are not counted.
      if (proto::ParseUDPHeader(datagram) && Clock::now() - asked >= kAskAgainGap) {
        if (auto w = conn->WriteAll(frame, deadline); !w) return std::unexpected(w.error());
        asked = Clock::now();
      }
    }
  }
  return std::unexpected(timeoutError());
}

Result throughputUDP(const Canceler& cancel, const Options& opts) {
  Result r = startResult(opts, "udp", 1);
  const bool up = opts.Dir == "up";
  auto stream =
      udpHandshake(cancel, up ? proto::kOpUpload : proto::kOpDownload, static_cast<uint32_t>(r.DurMs), opts);
  if (!stream) {
    failResult(r, stream.error());
    return r;
  }
  r.Reach = kReachOK;
  r.ObservedPort = stream->ack.ObservedPort;
  r.NodeID = stream->ack.NodeID;
  Buckets buckets(opts.Dur);
  const Deadline start = Clock::now();
  auto watch = watchProgress(buckets, start, opts.Dur, opts.OnProgress);
  if (up) {
    udpUpload(stream->conn, buckets, start, opts, r);
  } else {
    udpDownload(stream->conn, buckets, start, opts, r);
  }
  watch->Stop();
  return r;
}

}  // namespace korvane::measure
