#include "console/text_width.h"

#include <gtest/gtest.h>

namespace korvane::console {
namespace {

TEST(TextWidth, PadWCountsWideRunesTwice) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  } cases[] = {
      {"在线", 6, "在线  "},         // 4 columns, two blanks
      {"abcdefgh", 6, "abcdefgh "},  // already wider: exactly one blank
      {"abcdef", 6, "abcdef "},      // exactly as wide: one blank
      {"", 3, "   "},
      {"TCP/443", 10, "TCP/443   "},
      {"⺀", 3, "⺀ "},                       // U+2E80 is the first wide code point
      {"\xe2\xba\x7f", 7, "\xe2\xba\x7f  "},  // two stray bytes read as U+FFFD (wide), then DEL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(padW(c.text, c.width), c.want);
  }
}

TEST(TextWidth, DisplayWidthSkipsColourSequences) {
  EXPECT_EQ(displayWidth("\x1b[38;5;244m排队\x1b[0m 3s"), 7);
  EXPECT_EQ(splitRunes("a在█").size(), 3u);
}

}  // namespace
}  // namespace korvane::console
