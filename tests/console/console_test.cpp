#include "console/console.h"

#include <gtest/gtest.h>

#include "console/color.h"
#include "console/live_progress.h"

namespace korvane::console {
namespace {

struct Screen {
  std::string text;
  Console::Writer writer() {
    return [this](std::string_view s) { text += s; };
  }
};

TEST(Console, StatusLineIsSettledBeforeTheNextRow) {
  struct Case {
    const char* name;
    bool tty;
    std::string want;
  } cases[] = {
      // A terminal overwrites in place and blanks what the longer line left.
      {"terminal", true, "\r  排队 2s\r  x      \r         \rrow\n"},
      // A file keeps every notice, and the row starts on a line of its own.
      {"file", false, "\r  排队 2s\r  x\nrow\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    Console console(screen.writer(), c.tty);
    console.Status("  排队 2s");
    console.Status("  x");
    console.Print("row\n");
    console.Settle();  // nothing pending: writes nothing
    EXPECT_EQ(screen.text, c.want);
  }
}

TEST(LiveProgress, ShowsRateUntilStoppedAndNothingAfter) {
  SetColorEnabled(false);
  Screen screen;
  Console console(screen.writer(), true);
  LiveProgress live(console, true);
  auto report = live.Callback();
  ASSERT_TRUE(report);
  report({.TMs = 3200, .Mbps = 123.45, .TotalMB = 12.34});
  EXPECT_EQ(screen.text, "\r  测试中 3.2s · 123.5 Mbps · 已传 12.3 MB");
  live.Stop();
  const std::string stopped = screen.text;
  EXPECT_EQ(stopped.substr(stopped.rfind('\r', stopped.size() - 2)), "\r" + std::string(41, ' ') + "\r");
  report({.TMs = 3400, .Mbps = 1, .TotalMB = 13});  // a late report after the test returned
  EXPECT_EQ(screen.text, stopped);
}

TEST(LiveProgress, DisabledGivesNoCallback) {
  Screen screen;
  Console console(screen.writer(), false);
  LiveProgress live(console, false);
  EXPECT_FALSE(live.Callback());
  live.Stop();
  EXPECT_EQ(screen.text, "");
}

}  // namespace
}  // namespace korvane::console
