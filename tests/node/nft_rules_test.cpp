/*
 * Checks the shell script that nftRules generates, line by line. One helper splits the text into
 * lines and the other drops the leading comments, so the commands can be compared as an ordered
 * list. Order matters because a packet takes the first rule that decides it.
 */
#include "node/nft_rules.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace korvane::node {
namespace {

// A final newline adds no empty entry, which is why the test looks at the script's last character
// separately.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines after the comment block: the commands, in order.
std::vector<std::string> commands(const std::string& script) {
  auto all = lines(script);
  std::vector<std::string> out;
  // Turns true at "set -e" and stays so, which keeps that line and everything after it, the
  // closing undo comment included.
  bool body = false;
  for (const auto& l : all) {
    if (l == "set -e") body = true;
    if (body) out.push_back(l);
  }
  return out;
}

TEST(NftRules, ReservedAndCapturePortBeforeRedirect) {
  // Port 22 must return before the redirect, which matches all ports. The capture port 9999 is
  // exempted in the same way.
  const std::string script = nftRules(9999, PortSet{{22}});
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.back(), '\n');
  const auto all = lines(script);
  EXPECT_EQ(all[0], "#!/bin/sh");
  EXPECT_EQ(all[1], "# korvane capture mode - nftables rules");
  const std::vector<std::string> want = {
      "set -e",
      "nft add table ip korvane 2>/dev/null || true",
      "nft flush table ip korvane",
      "nft add chain ip korvane prerouting '{ type nat hook prerouting priority dstnat; policy accept; }'",
      "nft add rule ip korvane prerouting tcp dport 22 return",
      "nft add rule ip korvane prerouting udp dport 22 return",
      "nft add rule ip korvane prerouting tcp dport 9999 return",
      "nft add rule ip korvane prerouting udp dport 9999 return",
      "nft add rule ip korvane prerouting tcp dport 1-65535 redirect to :9999",
      "nft add rule ip korvane prerouting udp dport 1-65535 redirect to :9999",
      "",
      "# Undo:  nft delete table ip korvane",
  };
  EXPECT_EQ(commands(script), want);
  // The head is comments, "#" separators and the one empty line closing it.
  for (size_t i = 1; all[i] != "set -e"; ++i) {
    SCOPED_TRACE(all[i]);
    EXPECT_TRUE(all[i].empty() ? all[i + 1] == "set -e" : all[i].starts_with("#"));
  }
}

TEST(NftRules, EmptyReservedSetOnlyExemptsTheCapturePort) {
  const auto cmds = commands(nftRules(7000, PortSet{}));
  // Two fewer than the twelve lines above, since no port 22 pair is written. Index 4 is then the
  // first rule and index 7 the last redirect.
  EXPECT_EQ(cmds.size(), 10u);
  EXPECT_EQ(cmds[4], "nft add rule ip korvane prerouting tcp dport 7000 return");
  EXPECT_EQ(cmds[7], "nft add rule ip korvane prerouting udp dport 1-65535 redirect to :7000");
}

}  // namespace
}  // namespace korvane::node
