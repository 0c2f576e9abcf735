/*
 * Pins the exact header text of a command, and the name shown for a target, which falls back to
 * its host when the node ID is empty.
 */
#include "cmd/korvane/header.h"

#include <gtest/gtest.h>

#include <string>

#include "console/color.h"

namespace korvane::cli {
namespace {

TEST(Rows, Header) {
  console::SetColorEnabled(false);
  target named = hostTarget("198.18.0.2");
  named.node.ID = "kr-01";
  named.node.Name = "首尔";
  target bare = hostTarget("h");
  bare.node.ID.clear();
  std::string rule;
  // The rule is 66 characters long; each takes three bytes in UTF-8.
  for (int i = 0; i < 66; ++i) rule += "─";
  EXPECT_EQ(headerText("端口可达性", named),
            "\n  korvane " + version() + "  →  kr-01 首尔  端口可达性\n  " + rule + "\n");
  EXPECT_EQ(displayName(bare), "h");
}

}  // namespace
}  // namespace korvane::cli
