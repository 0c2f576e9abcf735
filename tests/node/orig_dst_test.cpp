#include "node/orig_dst.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/frames.h"

namespace korvane::node {
namespace {

// Control bytes holding one message of the given level, type and data.
std::vector<uint8_t> cmsg(int level, int type, const void* data, size_t len) {
  // The buffer includes the trailing padding while cmsg_len does not. That lets two results be
  // joined, as the second message then starts aligned.
  std::vector<uint8_t> buf(CMSG_SPACE(len));
  auto* c = reinterpret_cast<cmsghdr*>(buf.data());
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(len);
  std::memcpy(CMSG_DATA(c), data, len);
  return buf;
}

TEST(OrigDstPortFromOOB, FindsThePortOrSaysWhy) {
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  // Stored in network byte order; the parser must return it in host order.
  dst.sin_port = htons(5000);
  const int ttl = 64;
  auto withOther = cmsg(SOL_IP, IP_TTL, &ttl, sizeof(ttl));
  const auto orig = cmsg(SOL_IP, kIPOrigDstAddr, &dst, sizeof(dst));
  withOther.insert(withOther.end(), orig.begin(), orig.end());

  EXPECT_EQ(origDstPortFromOOB(orig).value(), 5000);
  EXPECT_EQ(origDstPortFromOOB(withOther).value(), 5000);

  // Three bytes cover the address family and only half of the port.
  const auto shortData = cmsg(SOL_IP, kIPOrigDstAddr, &dst, 3);
  auto err = origDstPortFromOOB(shortData);
  ASSERT_FALSE(err);
  EXPECT_TRUE(base::Is(err.error(), proto::ErrShort()));

  for (const auto& none : {std::vector<uint8_t>{}, cmsg(SOL_IP, IP_TTL, &ttl, sizeof(ttl))}) {
    err = origDstPortFromOOB(none);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Message(), "node: no IP_ORIGDSTADDR control message (missing REDIRECT rule?)");
  }
}

// An IPv6 datagram's original destination comes as IPV6_ORIGDSTADDR at
// SOL_IPV6, with the address the conntrack query needs beside the port.
TEST(OrigDstPortFromOOB, ReadsTheIPv6Message) {
  sockaddr_in6 dst{};
  dst.sin6_family = AF_INET6;
  dst.sin6_port = htons(8443);
  inet_pton(AF_INET6, "fd00::1", &dst.sin6_addr);
  const int hops = 64;
  auto both = cmsg(SOL_IPV6, IPV6_HOPLIMIT, &hops, sizeof(hops));
  const auto orig = cmsg(SOL_IPV6, kIPv6OrigDstAddr, &dst, sizeof(dst));
  both.insert(both.end(), orig.begin(), orig.end());
  const auto got = origDstFromOOB(both);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->ss_family, AF_INET6);
  EXPECT_EQ(PortOf(*got), 8443);
  EXPECT_EQ(std::memcmp(&reinterpret_cast<const sockaddr_in6&>(*got).sin6_addr, &dst.sin6_addr, 16), 0);
  // The IPv4 option number at the IPv6 level is something else.
  EXPECT_FALSE(origDstFromOOB(cmsg(SOL_IPV6, kIPOrigDstAddr, &dst, sizeof(dst))).has_value());
}

TEST(OrigDstPortFromOOB, RefusesALengthPastTheBuffer) {
  sockaddr_in dst{};
  auto bad = cmsg(SOL_IP, kIPOrigDstAddr, &dst, sizeof(dst));
  // The header now claims more than the buffer holds, so the length must be checked before the
  // data is read.
  reinterpret_cast<cmsghdr*>(bad.data())->cmsg_len = 4096;
  EXPECT_FALSE(origDstPortFromOOB(bad).has_value());
}

TEST(OriginalDstPort, FailsOnASocketWithoutRedirect) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    const int fd = socket(family, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(originalDstPort(fd).has_value());
    close(fd);
  }
}

}  // namespace
}  // namespace korvane::node
