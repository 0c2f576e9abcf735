// The walk's own sockets on loopback, where the destination is the first
// hop: a listening TCP port answers the first probe with its handshake, a
// closed one with a reset, a closed UDP port with ICMP port unreachable read
// from the probe's error queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "path/port_walk.h"

namespace korvane::path {
namespace {

using namespace std::chrono_literals;

// A socket bound to port 0 of `host`; -1 when the family is not there.
int bound(const std::string& host, int type, int& port) {
  sockaddr_storage a{};
  socklen_t len = 0;
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto& s6 = reinterpret_cast<sockaddr_in6&>(a);
    s6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &s6.sin6_addr);
    len = sizeof s6;
  } else {
    auto& s4 = reinterpret_cast<sockaddr_in&>(a);
    s4.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &s4.sin_addr);
    len = sizeof s4;
  }
  const int fd = socket(a.ss_family, type | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
  return fd;
}

TEST(PortWalkSockets, LoopbackAnswersAtTheFirstHop) {
  int checked = 0;
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    int open = 0, closedTCP = 0, closedUDP = 0;
    const int listener = bound(host, SOCK_STREAM, open);
    if (listener < 0) continue;  // no IPv6 loopback here
    ASSERT_EQ(listen(listener, 16), 0);
    const int t = bound(host, SOCK_STREAM, closedTCP);
    const int u = bound(host, SOCK_DGRAM, closedUDP);
    ASSERT_TRUE(t >= 0 && u >= 0);
    close(t);
    close(u);
    const std::vector<WalkTarget> targets = {{open, "tcp"}, {closedTCP, "tcp"}, {closedUDP, "udp"}};
    const auto walks = WalkPorts({}, host, targets, {.MaxHops = 3, .Rounds = 1, .Wait = 2s});
    close(listener);
    ASSERT_EQ(walks.size(), 3u);
    const std::string_view replies[] = {records::kReplyOpen, records::kReplyRefused, records::kReplyRefused};
    for (size_t i = 0; i < walks.size(); ++i) {
      SCOPED_TRACE(targets[i].Proto + "/" + std::to_string(targets[i].Port));
      EXPECT_EQ(walks[i].Err, "");
      EXPECT_EQ(walks[i].IP, host);
      EXPECT_EQ(walks[i].Sent, 3);
      ASSERT_EQ(walks[i].Hops.size(), 1u);
      EXPECT_EQ(walks[i].Hops[0].IP, host);
      EXPECT_TRUE(walks[i].Hops[0].Dest);
      EXPECT_EQ(walks[i].Hops[0].Reply, replies[i]);
      EXPECT_FALSE(walks[i].Truncated);
    }
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

TEST(PortWalkSockets, AHostThatDoesNotResolveSaysSo) {
  const std::vector<WalkTarget> targets = {{443, "tcp"}};
  const auto walks = WalkPorts({}, "no-such-host.invalid", targets, {});
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].Port, 443);
  EXPECT_TRUE(walks[0].Hops.empty());
  EXPECT_NE(walks[0].Err.find("path: 解析不了 no-such-host.invalid"), std::string::npos) << walks[0].Err;
}

}  // namespace
}  // namespace korvane::path
