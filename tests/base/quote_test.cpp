#include "base/quote.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

TEST(Quote, EscapesLikeGoPercentQ) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"443", R"("443")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0x", 2), R"("\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"在线 é 😀", "\"在线 é 😀\""},
      {"\ufffd", "\"\ufffd\""},  // a real replacement character is printable
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"a\u200bb\ufeff", R"("a\u200bb\ufeff")"},  // format characters are escaped
      {"\u3000", R"("\u3000")"},
      {"\U000e0001\U000f0000", R"("\U000e0001\U000f0000")"},
      {"\xff", R"("\xff")"},
      {"\xe5\x9c", R"("\xe5\x9c")"},          // a cut-off sequence byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"ok\xc0\xafok", R"("ok\xc0\xafok")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

}  // namespace
}  // namespace korvane::base
