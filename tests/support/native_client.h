#pragma once
// The client's side of the native protocol in its simplest blocking form, for
// tests that drive a node by hand.

#include <cstdint>
#include <optional>

#include "proto/frames.h"

namespace korvane::testsupport {

// A random, non-zero test ID.
uint64_t NewTestID();
// Writes a Hello on a TCP socket and reads the Ack.
std::optional<proto::Ack> TcpHandshake(int fd, const proto::Hello& h);
// Sends a Hello datagram on a connected UDP socket and waits for an Ack (of
// any status, the cookie Ack included).
std::optional<proto::Ack> UdpAck(int fd, const proto::Hello& h);
// The same as a client does it: a node that asks for its cookie gets the
// Hello again with the cookie, and the Ack to that is returned.
std::optional<proto::Ack> UdpHandshake(int fd, const proto::Hello& h);

}  // namespace korvane::testsupport
