/*
 * Checks the parser that turns typed port lists into sorted numbers without duplicates, and the
 * two functions that join ports back into text. Accepted input is compared as a whole list and
 * rejected input by its exact message.
 */
#include "records/port_list.h"

#include <gtest/gtest.h>

namespace korvane::records {
namespace {

// Semicolons, commas and white space all separate pieces, and empty pieces are skipped. "10-12,11"
// gives 10, 11, 12 because the range already covers 11.
TEST(PortList, Accepts) {
  struct Case {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"8443;443;443", {443, 8443}},
      {"80,443", {80, 443}},
      {" 22 \t80\n443 ", {22, 80, 443}},
      {";;80,,", {80}},
      {"1", {1}},
      {"65535", {65535}},
      {"10-12,11", {10, 11, 12}},
      {"7-7", {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parsePortList(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Both ends count: 1511 - 1000 + 1 = 512. One port more, 1000-1512, is refused in Rejects.
TEST(PortList, RangeOf512IsTheLimit) {
  auto got = parsePortList("1000-1511");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 512u);
  EXPECT_EQ(got->front(), 1000);
  EXPECT_EQ(got->back(), 1511);
}

// A leading minus makes "-5" a bad port, while "1000-" is a bad range; the two have different
// messages.
TEST(PortList, Rejects) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1000-1512", "端口段 1000-1512 太大，一次最多 512 个"},
      {"0", "端口不合法: 0"},
      {"65536", "端口不合法: 65536"},
      {"-5", "端口不合法: -5"},
      {"80-70", "端口段不合法: 80-70"},
      {"abc", "端口不合法: abc"},
      {"1000-", "端口段不合法: 1000-"},
      {"0-10", "端口段不合法: 0-10"},
      {"60000-70000", "端口段不合法: 60000-70000"},
      {"+80", "端口不合法: +80"},
      {"99999999999999999999", "端口不合法: 99999999999999999999"},
      {"443;x;0", "端口不合法: x"},  // the first bad piece decides
      {"", "端口列表为空"},
      {" ,; ", "端口列表为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parsePortList(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// joinInts writes a separator that parsePortList accepts, while joinPorts puts " / " between the
// ports.
TEST(PortList, Joins) {
  EXPECT_EQ(joinInts({443, 8443}), "443;8443");
  EXPECT_EQ(joinInts({}), "");
  std::vector<records::Result> results(2);
  results[0].Port = 80;
  results[1].Port = 443;
  EXPECT_EQ(joinPorts(results), "80 / 443");
  EXPECT_EQ(joinPorts({}), "");
}

}  // namespace
}  // namespace korvane::records
