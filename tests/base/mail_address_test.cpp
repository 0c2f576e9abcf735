#include "base/mail_address.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

// Quoted local parts and display names: what is UTF-8 and printable is taken
// (unquoted in Address), bytes that are not UTF-8 and controls are refused,
// escaped or not, as they are in atoms.
TEST(MailAddress, QuotedPartsMustBeUTF8WithoutControls) {
  struct Case {
    std::string in;
    bool ok;
    std::string address;
  } cases[] = {
      {"\"a b\"@x.com", true, "a b@x.com"},
      {"\"a\\\"b\"@x.com", true, "a\"b@x.com"},
      {"\"\xc3\xa9t\xc3\xa9\"@x.com", true, "\xc3\xa9t\xc3\xa9@x.com"},
      {"\"Al\xc3\xa9\" <a@x.com>", true, "a@x.com"},
      {"\"alec\x8c.alBce\"@e=e", false, ""},
      {"\"a\x8c\" <a@x.com>", false, ""},
      {"\"a\\\x8c\"@x.com", false, ""},
      {"\"a\x01\"@x.com", false, ""},
      {"\"a\\\x01\"@x.com", false, ""},
      {"\"a\tb\"@x.com", true, "a\tb@x.com"},
      {"\"al.\x7f\"@exe", false, ""},
      {"\"ab@x.com", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = ParseMailAddress(c.in);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->Address, c.address);
    }
  }
}

}  // namespace
}  // namespace korvane::base
