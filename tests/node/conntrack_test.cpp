/*
 * Builds netlink replies by hand and checks what parseConntrackReply makes of them, with no kernel
 * involved. One builder makes error messages, the other a conntrack entry with nested attributes,
 * and the table maps each reply to a port, to the "no entry" error or to another message.
 */
#include "node/conntrack.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace korvane::node {
namespace {

std::vector<uint8_t> errorReply(int err) {
  std::vector<uint8_t> b(NLMSG_HDRLEN + sizeof(nlmsgerr));
  nlmsghdr h{static_cast<uint32_t>(b.size()), NLMSG_ERROR, 0, 1, 0};
  std::memcpy(b.data(), &h, sizeof(h));
  // Netlink carries errors as negative errno values, so ENOENT goes in as -ENOENT.
  const int code = -err;
  std::memcpy(b.data() + NLMSG_HDRLEN, &code, sizeof(code));
  return b;
}

// Appends one attribute. Its length field leaves out the padding that the buffer includes: a
// two-byte port gives length 6 but takes 8 bytes, so the next attribute starts aligned.
void attr(std::vector<uint8_t>& b, uint16_t type, const std::vector<uint8_t>& data) {
  const nlattr a{static_cast<uint16_t>(NLA_HDRLEN + data.size()), type};
  const size_t at = b.size();
  b.resize(at + NLA_ALIGN(NLA_HDRLEN + data.size()));
  std::memcpy(b.data() + at, &a, sizeof(a));
  if (!data.empty()) std::memcpy(b.data() + at + NLA_HDRLEN, data.data(), data.size());
}

// An entry whose original tuple aims at `port` (0: a tuple without a port).
std::vector<uint8_t> entryReply(uint16_t port) {
  // The two headers are reserved as zero bytes, and attributes go in behind them.
  std::vector<uint8_t> protoAttrs, tuple, b(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)));
  if (port != 0)
    attr(protoAttrs, CTA_PROTO_DST_PORT, {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
  // Nested attributes are built from the inside out, because each header needs the finished size
  // of its content.
  attr(tuple, CTA_TUPLE_PROTO | NLA_F_NESTED, protoAttrs);
  attr(b, CTA_TUPLE_ORIG | NLA_F_NESTED, tuple);
  // Filled in last, when b.size() covers the attributes as well.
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
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(base::Is(got.error(), ErrNoConntrackEntry()), c.noEntry);
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace korvane::node
