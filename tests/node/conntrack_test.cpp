/*
 * Checks both directions of the netlink exchange with the kernel's connection tracking, without
 * opening a socket. Replies are assembled byte by byte with errorReply, attr and entryReply and
 * given to the parser; requests are built by the code under test and taken apart again with
 * attrAt. Messages follow the kernel layout throughout: a netlink header, a fixed payload, then
 * attributes that may be nested. Lengths and padding in the helpers must therefore keep to the
 * kernel's alignment macros.
 */
#include "node/conntrack.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>

namespace korvane::node {
namespace {

// Builds an NLMSG_ERROR message. The error code is the first field of nlmsgerr, so it is copied
// straight after the header; the rest of the payload stays zero.
std::vector<uint8_t> errorReply(int err) {
  std::vector<uint8_t> b(NLMSG_HDRLEN + sizeof(nlmsgerr));
  nlmsghdr h{static_cast<uint32_t>(b.size()), NLMSG_ERROR, 0, 1, 0};
  std::memcpy(b.data(), &h, sizeof(h));
  // The kernel reports errors as negative errno values, so ENOENT travels as -ENOENT.
  const int code = -err;
  std::memcpy(b.data() + NLMSG_HDRLEN, &code, sizeof(code));
  return b;
}

// Appends one attribute to b. The length field counts header and data but not padding, while the
// buffer grows by the padded size: a 2-byte port has length 6 and takes up 8 bytes.
void attr(std::vector<uint8_t>& b, uint16_t type, const std::vector<uint8_t>& data) {
  const nlattr a{static_cast<uint16_t>(NLA_HDRLEN + data.size()), type};
  const size_t at = b.size();
  b.resize(at + NLA_ALIGN(NLA_HDRLEN + data.size()));
  std::memcpy(b.data() + at, &a, sizeof(a));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(b.data() + at + NLA_HDRLEN, data.data(), data.size());
}

// An entry whose original tuple aims at `port` (0: a tuple without a port).
std::vector<uint8_t> entryReply(uint16_t port) {
  // Room for both headers is reserved first and the netlink header is filled in last, since its
  // length has to cover the attributes added in between.
  std::vector<uint8_t> protoAttrs, tuple, b(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)));
  // Ports are big-endian on the wire: 8443 is 0x20FB, sent as 0x20 then 0xFB. For port 0 the
  // protocol attribute is still there but empty.
  if (port != 0)
    attr(protoAttrs, CTA_PROTO_DST_PORT, {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
  attr(tuple, CTA_TUPLE_PROTO | NLA_F_NESTED, protoAttrs);
  attr(b, CTA_TUPLE_ORIG | NLA_F_NESTED, tuple);
  // The message type carries the netfilter subsystem in its high byte and the message number in
  // its low byte.
  nlmsghdr h{static_cast<uint32_t>(b.size()), (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW, 0, 1, 0};
  std::memcpy(b.data(), &h, sizeof(h));
  return b;
}

TEST(Conntrack, RepliesTellThePortNoEntryOrWhy) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    int port;             // -1: an error
    bool noEntry;         // the error is ErrNoConntrackEntry
    const char* message;  // of any other error
  } cases[] = {
      {"entry", entryReply(8443), 8443, false, ""},
      {"no entry", errorReply(ENOENT), -1, true, "node: conntrack: no entry for this client"},
      {"no privilege", errorReply(EPERM), -1, false, "node: conntrack: Operation not permitted"},
      {"short", {1, 2, 3}, -1, false, "node: conntrack: short answer"},
      {"entry without a port", entryReply(0), -1, false, "node: conntrack: entry without a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseConntrackReply(c.reply);
    if (c.port >= 0) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.port);
      continue;
    }
    // A fatal check, because calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value());
    // Checked for every failing case, so a privilege or format error that passed for a missing
    // entry would be caught as well.
    EXPECT_EQ(base::Is(got.error(), ErrNoConntrackEntry()), c.noEntry);
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// Picks the family by looking for a colon, so ip must be a numeric address. sockaddr_storage is
// large enough and aligned for either family, and the fields not set here stay zero.
sockaddr_storage addr(const char* ip, uint16_t port) {
  sockaddr_storage ss{};
  if (std::string(ip).find(':') == std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a.sin6_addr);
  }
  return ss;
}

// The attribute `type` inside `attrs` (nested ones by a path of types).
std::vector<uint8_t> attrAt(std::span<const uint8_t> attrs, std::initializer_list<uint16_t> path) {
  // Each step finds one type among its siblings, then narrows attrs to that attribute's payload
  // for the next step.
  for (uint16_t want : path) {
    std::span<const uint8_t> found;
    while (attrs.size() >= NLA_HDRLEN) {
      nlattr a;
      std::memcpy(&a, attrs.data(), sizeof(a));
      // A length below the header size could keep the scan from advancing, and one past the end
      // would make the span reach outside the message.
      if (a.nla_len < NLA_HDRLEN || a.nla_len > attrs.size()) return {};
      // The top bits of the type hold flags such as NLA_F_NESTED, so they are masked off before
      // comparing.
      if ((a.nla_type & NLA_TYPE_MASK) == want) {
        found = attrs.subspan(NLA_HDRLEN, a.nla_len - NLA_HDRLEN);
        break;
      }
      // The next attribute starts at an aligned offset. The minimum covers a last attribute whose
      // padding is not part of the span.
      attrs = attrs.subspan(std::min<size_t>(NLA_ALIGN(a.nla_len), attrs.size()));
    }
    // An attribute that is absent and one with an empty payload both give an empty result.
    if (found.empty()) return {};
    attrs = found;
  }
  return {attrs.begin(), attrs.end()};
}

// The request names the reply tuple (node address and capture port towards
// the client) in the family of the addresses.
TEST(Conntrack, RequestCarriesTheReplyTupleOfEitherFamily) {
  struct Case {
    const char* local;
    const char* client;
    uint8_t family;
    uint16_t srcType, dstType;
    size_t addrLen;
  } cases[] = {
      {"198.18.0.1", "198.18.0.2", AF_INET, CTA_IP_V4_SRC, CTA_IP_V4_DST, 4},
      {"fd00::1", "fd00::2", AF_INET6, CTA_IP_V6_SRC, CTA_IP_V6_DST, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    const sockaddr_storage local = addr(c.local, 9999), client = addr(c.client, 40000);
    const auto req = conntrackRequest(local, client);
    // Fatal, since the copy and the subspan below read past both headers.
    ASSERT_GT(req.size(), NLMSG_HDRLEN + sizeof(nfgenmsg));
    nfgenmsg g;
    std::memcpy(&g, req.data() + NLMSG_HDRLEN, sizeof(g));
    EXPECT_EQ(g.nfgen_family, c.family);
    const auto attrs = std::span<const uint8_t>(req).subspan(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)));
    // Replies run from the node to the client, so the source of the reply tuple is the local
    // address and its destination is the client.
    const auto src = attrAt(attrs, {CTA_TUPLE_REPLY, CTA_TUPLE_IP, c.srcType});
    const auto dst = attrAt(attrs, {CTA_TUPLE_REPLY, CTA_TUPLE_IP, c.dstType});
    ASSERT_EQ(src.size(), c.addrLen);
    ASSERT_EQ(dst.size(), c.addrLen);
    std::vector<uint8_t> want(c.addrLen);
    inet_pton(c.family, c.local, want.data());
    EXPECT_EQ(src, want);
    inet_pton(c.family, c.client, want.data());
    EXPECT_EQ(dst, want);
    // High byte first: 9999 is 0x27 0x0F, and 40000 below is 0x9C 0x40.
    EXPECT_EQ(attrAt(attrs, {CTA_TUPLE_REPLY, CTA_TUPLE_PROTO, CTA_PROTO_SRC_PORT}),
              (std::vector<uint8_t>{9999 >> 8, 9999 & 0xff}));
    EXPECT_EQ(attrAt(attrs, {CTA_TUPLE_REPLY, CTA_TUPLE_PROTO, CTA_PROTO_DST_PORT}),
              (std::vector<uint8_t>{40000 >> 8, 40000 & 0xff}));
  }
  EXPECT_TRUE(conntrackRequest(addr("198.18.0.1", 9999), addr("fd00::2", 1)).empty()) << "mixed families";
}

}  // namespace
}  // namespace korvane::node
