/*
 * Checks how port lists are parsed, printed and combined. The accepting table gives both the
 * parsed ports and their printed form, the refusing table gives the exact error text, and the last
 * test covers lookup and difference.
 */
#include "node/port_set.h"

#include <gtest/gtest.h>

namespace korvane::node {
namespace {

// Input may be unsorted, repeated or spaced out: " 443 , 80,80 ,9000-9002" becomes 80, 443, 9000,
// 9001, 9002. Printing joins neighbours, so 80,81,82 reads 80-82.
TEST(ParsePorts, AcceptsListsAndRanges) {
  struct Case {
    const char* in;
    std::vector<uint16_t> ports;
    const char* text;
  } cases[] = {
      {" 443 , 80,80 ,9000-9002", {80, 443, 9000, 9001, 9002}, "80,443,9000-9002"},
      {"22,80,81,82,443", {22, 80, 81, 82, 443}, "22,80-82,443"},
      {"", {}, ""},
      {" , ,", {}, ""},
      {"65535,1", {1, 65535}, "1,65535"},
      {"7 - 8,10", {7, 8, 10}, "7-8,10"},
      {"5-5", {5}, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto set = ParsePorts(c.in);
    ASSERT_TRUE(set.has_value()) << set.error().Message();
    EXPECT_EQ(set->List, c.ports);
    EXPECT_EQ(set->String(), c.text);
  }
}

TEST(ParsePorts, RefusesBadPieces) {
  struct Case {
    const char* in;
    // The offending piece is quoted with control characters escaped, so a tab appears as a
    // backslash and a t.
    const char* err;
  } cases[] = {
      {"0", "bad port \"0\""},
      {"80,65536", "bad port \"65536\""},
      {"http", "bad port \"http\""},
      {"9002-9000", "port range \"9002-9000\" out of bounds"},
      {"0-10", "port range \"0-10\" out of bounds"},
      {"1-65536", "port range \"1-65536\" out of bounds"},
      {"80-", "bad port range \"80-\""},
      {"a-90", "bad port range \"a-90\""},
      {"80\t-x", "bad port range \"80\\t-x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto set = ParsePorts(c.in);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().Message(), c.err);
  }
}

TEST(PortSet, ContainsAndWithout) {
  const PortSet set{{22, 80, 443, 8080}};
  EXPECT_TRUE(set.Contains(22));
  EXPECT_TRUE(set.Contains(8080));
  EXPECT_FALSE(set.Contains(81));
  EXPECT_FALSE(set.Contains(-1));
  // Cut to 16 bits this would be 22, which is in the set.
  EXPECT_FALSE(set.Contains(65536 + 22));
  EXPECT_EQ(set.Without(PortSet{{22, 443, 9999}}).List, (std::vector<uint16_t>{80, 8080}));
  EXPECT_TRUE(set.Without(set).Empty());
}

}  // namespace
}  // namespace korvane::node
