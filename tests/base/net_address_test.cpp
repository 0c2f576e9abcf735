/*
 * Checks the address helpers through tables of text in and text, key or number out. UnmappedText
 * turns an IPv4-mapped IPv6 address into plain IPv4 and hands back other input as it was, LimitKey
 * groups IPv6 addresses by network, and AddressFamily tells 4, 6 or 0 for text that is no bare
 * address.
 */
#include "base/net_address.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

TEST(Unmapped, OnlyIPv4MappedAddressesChange) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:203.0.113.7", "203.0.113.7"},
      {"::ffff:c000:0201", "192.0.2.1"},  // the same address in hex groups
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:db8::ffff:1.2.3.4", "2001:db8::ffff:1.2.3.4"},  // not the mapped prefix
      {"::1.2.3.4", "::1.2.3.4"},                            // IPv4-compatible, not mapped
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnmappedText(c.in), c.want);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(c.in, ec);
    // Rows that do not parse as addresses test the text form alone, since there is no address
    // object to pass to Unmapped.
    if (!ec) {
      EXPECT_EQ(Unmapped(a), boost::asio::ip::make_address(c.want));
    }
  }
}

TEST(LimitKey, AnIPv6AddressCountsByItsSlash64) {
  // 2001:db8:1:2::7 and 2001:DB8:1:2:aaaa:bbbb:cccc:dddd give one key, while 2001:db8:1:3::7 gets
  // another. Text that is no address is its own key.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2::7", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::7", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"unknown", "unknown"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(LimitKey(in), want);
  }
}

TEST(AddressFamily, MappedAddressesAreIPv4AndNamesNone) {
  const std::pair<const char*, int> cases[] = {
      {"198.18.0.1", 4},    {"::ffff:198.18.0.1", 4},
      {"2001:db8::1", 6},   {"::1", 6},
      {"fe80::1%lo", 6},    {"fd00::1.2.3.4", 6},
      {"node.example", 0},  {"[2001:db8::1]", 0},
      {"198.18.0.1:80", 0}, {"", 0},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(AddressFamily(in), want);
  }
}

}  // namespace
}  // namespace korvane::base
