/*
 * Plays the client's part of the native handshake over sockets the caller has already opened, with
 * an empty result when no valid Ack arrives.
 */
#include "support/native_client.h"

#include <sys/socket.h>

#include <random>

#include "support/sockets.h"

namespace korvane::testsupport {

uint64_t NewTestID() {
  static std::mt19937_64 rng(std::random_device{}());
  uint64_t id = 0;
  while (id == 0) id = rng();
  return id;
}

std::optional<proto::Ack> TcpHandshake(int fd, const proto::Hello& h) {
  if (!SendAll(fd, h.Marshal())) return std::nullopt;
  auto bytes = RecvExact(fd, proto::kAckSize);
  if (!bytes) return std::nullopt;
  auto ack = proto::ParseAck(*bytes);
  if (!ack) return std::nullopt;
  return *ack;
}

std::optional<proto::Ack> UdpAck(int fd, const proto::Hello& h) {
  const auto hello = h.Marshal();
  for (int attempt = 0; attempt < 3; ++attempt) {
    send(fd, hello.data(), hello.size(), 0);
    // Datagrams that don't parse as an Ack are skipped; once none is left to receive, the Hello
    // goes out again, three sends at most.
    while (auto d = RecvDatagram(fd)) {
      if (auto ack = proto::ParseAck(*d)) return *ack;
    }
  }
  return std::nullopt;
}

std::optional<proto::Ack> UdpHandshake(int fd, const proto::Hello& h) {
  auto ack = UdpAck(fd, h);
  // Only one echo is made, so a second cookie Ack goes back to the caller.
  if (!ack || ack->Status != proto::kStatusCookie || ack->Cookie == 0) return ack;
  proto::Hello echo = h;
  echo.Cookie = ack->Cookie;
  return UdpAck(fd, echo);
}

}  // namespace korvane::testsupport
