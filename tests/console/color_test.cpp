/*
 * Checks when colour is used and that switching it off leaves plain text. colorWanted is a pure
 * decision, while SetColorEnabled changes state that paint and colors read afterwards.
 */
#include "console/color.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::console {
namespace {

// A null env means NO_COLOR is unset, and an empty value counts the same. Any one objection is
// enough to refuse colour.
TEST(Color, Wanted) {
  struct Case {
    const char* name;
    bool flag;
    const char* env;
    bool tty, want;
  } cases[] = {
      {"terminal", false, nullptr, true, true},         {"empty NO_COLOR", false, "", true, true},
      {"NO_COLOR set", false, "1", true, false},        {"--no-color", true, nullptr, true, false},
      {"not a terminal", false, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colorWanted(c.flag, c.env, c.tty), c.want);
  }
}

TEST(Color, OffEmptiesEverySequence) {
  SetColorEnabled(true);
  EXPECT_EQ(paint(colors().green, "ok"), "\x1b[38;5;36mok\x1b[0m");
  SetColorEnabled(false);
  EXPECT_EQ(paint(colors().green, "ok"), "ok");
  const Palette& p = colors();
  // Reset must be empty as well, or plain output would still carry escape bytes.
  for (const std::string* s : {&p.reset, &p.bold, &p.dim, &p.green, &p.amber, &p.red, &p.grey}) {
    EXPECT_TRUE(s->empty());
  }
}

}  // namespace
}  // namespace korvane::console
