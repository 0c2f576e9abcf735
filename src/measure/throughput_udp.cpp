#include "measure/throughput_udp.h"

#include <sys/socket.h>

#include <optional>
#include <span>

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

// The Ack a datagram holds, if it is one. An Ack is exactly its size: a
// download's data datagrams begin with the same magic and version, and their
// kind would read as a status. A garbled Ack is no answer.
std::optional<proto::Ack> ackOf(std::span<const uint8_t> datagram) {
  if (datagram.size() != proto::kAckSize) return std::nullopt;
  auto ack = proto::ParseAck(datagram);
  if (!ack) return std::nullopt;
  return *ack;
}

// The Hello as the handshake sends it: with the node's cookie once it asked.
struct helloFrame {
  proto::Hello hello;
  std::array<uint8_t, proto::kHelloSize> bytes = hello.Marshal();
  bool askedForCookie = false;

  // Takes the cookie of an Ack that asks for one; true when the Hello changed.
  bool takeCookie(uint64_t cookie) {
    askedForCookie = true;
    if (cookie == hello.Cookie) return false;
    hello.Cookie = cookie;
    bytes = hello.Marshal();
    return true;
  }
};

// Reads the answers to one attempt's Hello: the node's final Ack, or nothing
// once `deadline` has passed.
std::expected<std::optional<proto::Ack>, base::Error> awaitAck(Conn& conn, helloFrame& frame,
                                                                Deadline deadline) {
  std::array<uint8_t, 512> buf{};
  Deadline asked{};  // the first data datagram asks again at once
  bool echoed = false;
  for (;;) {
    auto n = conn.ReadSome(buf, deadline);
    if (!n) {
      if (isTimeout(n.error())) return std::nullopt;
      return std::unexpected(n.error());
    }
    const auto datagram = std::span(buf).first(*n);
    if (auto ack = ackOf(datagram)) {
      if (ack->Status != proto::kStatusCookie || ack->Cookie == 0) return ack;
      // The node streams only to a client that shows it receives at its
      // address: the cookie goes back at once, once per attempt (a node that
      // keeps asking gets the newest one with the next attempt).
      if (!frame.takeCookie(ack->Cookie) || echoed) continue;
      echoed = true;
      if (auto w = conn.WriteAll(frame.bytes, deadline); !w) return std::unexpected(w.error());
      continue;
    }
    // Data flowing means the node took the test but its Ack was lost on
    // the way: asked again, the node acknowledges again and keeps its one
    // sender. The datagrams read meanwhile are not counted.
    if (proto::ParseUDPHeader(datagram) && Clock::now() - asked >= kAskAgainGap) {
      if (auto w = conn.WriteAll(frame.bytes, deadline); !w) return std::unexpected(w.error());
      asked = Clock::now();
    }
  }
}

}  // namespace

std::expected<Stream, base::Error> udpHandshake(const Canceler& cancel, uint8_t op, uint32_t durMs,
                                                const Options& opts) {
  auto conn = Dial(cancel, "udp", opts.Host, opts.Port, opts.Timeout);
  if (!conn) return std::unexpected(conn.error());
  growBuffers(conn->Fd());
  helloFrame frame{.hello = {.Op = op,
                             .Flags = 0,
                             .DurMs = durMs,
                             .RateKbps = opts.RateKbps,
                             .PayloadSize = static_cast<uint32_t>(opts.Payload),
                             .StreamIdx = 0,
                             .TestID = opts.TestID}};
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    if (auto w = conn->WriteAll(frame.bytes, Clock::now() + opts.Timeout); !w) return std::unexpected(w.error());
    auto ack = awaitAck(*conn, frame, Clock::now() + opts.Timeout);
    if (!ack) return std::unexpected(ack.error());
    if (!*ack) continue;  // ask again
    if ((*ack)->Status != proto::kStatusAccepted) return std::unexpected(statusError((*ack)->Status));
    return Stream{std::move(*conn), std::move(**ack)};
  }
  // A node that asked for its cookie and never took the echo answered all along.
  return std::unexpected(frame.askedForCookie ? statusError(proto::kStatusCookie) : timeoutError());
}

records::Result throughputUDP(const Canceler& cancel, const Options& opts) {
  records::Result r = startResult(opts, "udp", 1);
  const bool up = opts.Dir == "up";
  auto stream =
      udpHandshake(cancel, up ? proto::kOpUpload : proto::kOpDownload, static_cast<uint32_t>(r.DurMs), opts);
  if (!stream) {
    failResult(r, stream.error());
    return r;
  }
  r.Reach = records::kReachOK;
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
