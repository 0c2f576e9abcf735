/*
 * Checks the notice about a newer version: planHint decides whether to print it, start a check or
 * stay silent, and hintLine renders it. The decision depends only on its arguments, with the
 * file's age passed in, so no clock or disk is involved.
 */
#include <gtest/gtest.h>

#include "cmd/korvane/update_hint.h"
#include "console/color.h"

namespace korvane::cli {
namespace {

using namespace std::chrono_literals;

// Piped output and unstamped builds win over everything else, even a missing file. A file expires
// at exactly 24h, so one nanosecond less still announces. A young but empty file gives none, not
// check, which holds off another check until it ages.
TEST(PlanHint, FromTheUpdateCheckFile) {
  const std::string own = "v0.12.20260101000000";
  const std::string newer = "v0.12.20300101000000";
  struct Case {
    std::string name;
    bool tty, stamped;
    std::optional<hintFile> file;
    hintAction action;
    std::string version;
  };
  const Case cases[] = {
      {"young file naming a newer version", true, true, hintFile{1h, newer}, hintAction::announce, newer},
      {"piped output", false, true, hintFile{1h, newer}, hintAction::none, ""},
      {"development build", true, false, hintFile{1h, newer}, hintAction::none, ""},
      {"no file", true, true, std::nullopt, hintAction::check, ""},
      {"a day old", true, true, hintFile{24h, newer}, hintAction::check, ""},
      {"just under a day", true, true, hintFile{24h - 1ns, newer}, hintAction::announce, newer},
      {"empty file", true, true, hintFile{1h, ""}, hintAction::none, ""},
      {"our own version", true, true, hintFile{1h, own}, hintAction::none, ""},
      {"an older version", true, true, hintFile{1h, "v0.12.20250101000000"}, hintAction::none, ""},
      {"piped and no file", false, true, std::nullopt, hintAction::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hintPlan p = planHint(c.tty, c.stamped, c.file, own);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.version, c.version);
  }
}

TEST(HintLine, AmberBetweenNewlines) {
  console::SetColorEnabled(true);
  EXPECT_EQ(hintLine("v2"), "\n\x1b[38;5;179m有新版本 v2，运行 korvane update 升级\x1b[0m\n");
  console::SetColorEnabled(false);
  EXPECT_EQ(hintLine("v2"), "\n有新版本 v2，运行 korvane update 升级\n");
  // The colour switch outlives the test, so it is put back on.
  console::SetColorEnabled(true);
}

}  // namespace
}  // namespace korvane::cli
