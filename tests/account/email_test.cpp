/*
 * Runs NormalizeEmail over a table of inputs. Accepted addresses are compared with their trimmed,
 * lower-case form, and refused ones must carry the bad-address error with its exact message.
 */
#include <gtest/gtest.h>

#include "account/email.h"
#include "account/errors.h"

namespace korvane::account {
namespace {

// An empty want can mark a refusal because no accepted address is empty.
struct Case {
  std::string in;
  std::string want;  // empty: refused with the bad-address error
};

TEST(NormalizeEmail, AcceptsBareAddressesAndRefusesEverythingElse) {
  // "@x.com" adds 6 bytes: 248 + 6 = 254 is the longest length accepted here, and 249 + 6 = 255 is
  // one too many.
  std::string len254(248, 'u'), len255(249, 'u');
  len254 += "@x.com";  // 254 bytes
  len255 += "@x.com";  // 255 bytes
  ASSERT_EQ(len254.size(), 254u);
  ASSERT_EQ(len255.size(), 255u);
  // Blanks at the ends, a final newline included, are trimmed, while a blank inside the address
  // refuses it.
  const Case cases[] = {
      {"user@example.com", "user@example.com"},
      {"  Alice.Smith@Example.COM \t", "alice.smith@example.com"},
      {"a+tag@sub.example.org", "a+tag@sub.example.org"},
      {len254, len254},
      {len255, ""},
      {"", ""},
      {"   ", ""},
      {"Alice <alice@example.com>", ""},
      {"<alice@example.com>", ""},
      {"alice@localhost", ""},
      {"@example.com", ""},
      {"alice@example.com.", ""},
      {"alice", ""},
      {"a b@x.com", ""},
      {"a@b@x.com", ""},
      {"\"a\"@x.com", ""},
      {"a@x.com (c)", ""},
      {"a..b@x.com", ""},
      {".a@x.com", ""},
      {"a@x..com", ""},
      {"a@x.com\n", "a@x.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = NormalizeEmail(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(Is(got.error(), ErrBadAddress()));
      EXPECT_EQ(got.error().Message(), "邮箱地址不合法");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace korvane::account
