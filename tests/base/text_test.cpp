/*
 * Checks the UTF-8 and text helpers with tables that pair an input with its exact result. Decoding
 * comes first because the rest shares its rule: a byte that starts no valid sequence counts as one
 * rune of width 1, so counting, repairing and trimming agree on broken text. Inputs are string
 * views and may hold invalid bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace korvane::base {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string_view text;
    char32_t rune;
    size_t width;
  };
  // Width tells the two uses of U+FFFD apart: a real one has width 3, a decoding error has width
  // 1, and empty text has width 0. A loop that advances by width therefore moves on past bad bytes
  // and stops at the end.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9x", 0xE9, 2},               // é
      {"\xe5\x9c\xa8", 0x5728, 3},          // 在
      {"\xf0\x9f\x98\x80", 0x1F600, 4},     // emoji
      {"\xef\xbf\xbd", 0xFFFD, 3},          // a real U+FFFD is valid
      {"\xc0\xaf", kRuneError, 1},          // overlong '/'
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong three-byte form
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate D800
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xe5\x9c", kRuneError, 1},          // cut short
      {"\xe5\x9c"
       "a",
       kRuneError, 1},  // bad continuation
      {"\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the raw bytes, so the trace of a failing row stays readable even when
    // the text is not UTF-8.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const DecodedRune r = DecodeRune(c.text);
    EXPECT_EQ(r.rune, c.rune);
    EXPECT_EQ(r.width, c.width);
  }
}

TEST(AppendRune, RoundTripsThroughDecode) {
  // The values include both sides of a length change: U+07FF is the last two-byte rune and U+0800
  // the first of three bytes. A width equal to the whole text shows that nothing extra was
  // appended.
  for (char32_t rune : {U'a', U'\u00e9', U'\u5728', U'\U0001F600', U'\U0010FFFF', U'\u07FF', U'\u0800'}) {
    std::string text;
    AppendRune(text, rune);
    const DecodedRune r = DecodeRune(text);
    EXPECT_EQ(r.rune, rune);
    EXPECT_EQ(r.width, text.size());
  }
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is appended as U+FFFD.
  std::string bad;
  AppendRune(bad, 0xD800);
  AppendRune(bad, 0x110000);
  EXPECT_EQ(bad, "\ufffd\ufffd");
}

TEST(Utf8, CountValidityAndRepair) {
  struct Case {
    std::string_view text;
    size_t runes;
    bool valid;
    std::string_view repaired;
  };
  // Repair can lengthen text, as each replacement takes three bytes: the three bytes of "a\xffz"
  // become five. The rune count does not change.
  const Case cases[] = {
      {"", 0, true, ""},
      {"abc", 3, true, "abc"},
      {"在线", 2, true, "在线"},
      {"a\xffz", 3, false, "a\ufffdz"},
      // Each bad byte is its own rune and its own replacement.
      {"\xe5\x9c", 2, false, "\ufffd\ufffd"},
      {"ok\xc0\xaf", 4, false, "ok\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(RuneCount(c.text), c.runes);
    EXPECT_EQ(ValidUTF8(c.text), c.valid);
    EXPECT_EQ(ToValidUTF8(c.text), c.repaired);
    EXPECT_TRUE(ValidUTF8(ToValidUTF8(c.text)));
  }
}

TEST(CutUTF8, NeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    size_t max;
    std::string_view want;
  };
  // The limit is in bytes, and the cut moves back to the start of a character. In "a在线" the last
  // character takes bytes 4 to 6, so a limit of 5 ends the text at byte 4. With stray continuation
  // bytes, the limit 5 goes back three bytes to 2, which leaves "ab".
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a在线", 4, "a在"},  // 在 is three bytes
      {"a在线", 5, "a在"},  // the second one does not fit whole
      {"a在线", 3, "a"},
      {"在", 2, ""},
      {"a\xf0\x9f\x98\x80", 4, "a"},  // a four-byte character
      {"a\xf0\x9f\x98\x80", 5, "a\xf0\x9f\x98\x80"},
      {"ab\x80\x80\x80\x80z", 5, "ab"},  // stray continuation bytes: at most three stepped over
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " " + std::to_string(c.max));
    EXPECT_EQ(CutUTF8(c.text, c.max), c.want);
  }
}

TEST(Pad, CountsRunesNotBytes) {
  struct Case {
    std::string_view text;
    size_t width;
    std::string_view right, left;
  };
  // Text already at or over the width comes back whole; padding does not cut.
  const Case cases[] = {
      {"ab", 5, "ab   ", "   ab"},          {"在线", 4, "在线  ", "  在线"},  // 6 bytes, 2 runes
      {"toolong", 3, "toolong", "toolong"}, {"", 2, "  ", "  "},
      {"exact", 5, "exact", "exact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(PadRight(c.text, c.width), c.right);
    EXPECT_EQ(PadLeft(c.text, c.width), c.left);
  }
}

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"  80 ", "80"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000端口\u00a0", "端口"},        // ideographic space, no-break space
      {"\u2009a b\u2028", "a b"},          // inner blanks stay
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"\x80 x \x80", "\x80 x \x80"},  // invalid bytes stop the trim
      {" \xe3\x80", "\xe3\x80"},       // a cut-off sequence at the end is not space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(TrimSpace(c.text), c.want);
  }
}

TEST(Split, LikeGoStringsSplit) {
  using V = std::vector<std::string_view>;
  // A text with n separators gives n+1 pieces, so empty text gives one empty piece and the four
  // commas below give five. Blanks around a piece are kept, as in " 443".
  EXPECT_EQ(Split("", ','), V{""});
  EXPECT_EQ(Split("a", ','), V{"a"});
  EXPECT_EQ(Split("80, 443,,9000-9002,", ','), (V{"80", " 443", "", "9000-9002", ""}));
  EXPECT_EQ(Split(",", ','), (V{"", ""}));
}

TEST(Unicode, PrintAndSpaceClasses) {
  struct Case {
    char32_t rune;
    bool print, space;
  };
  // The two classes are independent: a plain blank is in both, U+00A0 is space but not print, and
  // U+200B is in neither.
  const Case cases[] = {
      {' ', true, true},      {'~', true, false},       {'\x7f', false, false}, {'\n', false, true},
      {0x00A0, false, true},  {0x00AD, false, false},   {0x00E9, true, false},  {0x0301, true, false},
      {0x200B, false, false}, {0x2028, false, true},    {0x3000, false, true},  {0x5728, true, false},
      {0xE000, false, false}, {0xFEFF, false, false},   {0xFFFD, true, false},  {0x1F600, true, false},
      {0x0378, false, false}, {0x10FFFF, false, false}, {0x31350, true, false},  // CJK Ext H, Unicode 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.rune));
    EXPECT_EQ(IsPrint(c.rune), c.print);
    EXPECT_EQ(IsSpace(c.rune), c.space);
  }
}

}  // namespace
}  // namespace korvane::base
