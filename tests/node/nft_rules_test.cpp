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
  const std::string script = nftRules(9999, PortSet{{22}});
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.back(), '\n');
  const auto all = lines(script);
  EXPECT_EQ(all[0], "#!/bin/sh");
  EXPECT_EQ(all[1], "# korvane capture mode - nftables rules");
  std::vector<std::string> want = {"set -e"};
  // The same rules in each family's table, IPv4 first.
  for (const std::string f : {"ip", "ip6"}) {
    for (const std::string& line : {
             "nft add table " + f + " korvane 2>/dev/null || true",
             "nft flush table " + f + " korvane",
             "nft add chain " + f +
                 " korvane prerouting '{ type nat hook prerouting priority dstnat; policy accept; }'",
             "nft add rule " + f + " korvane prerouting tcp dport 22 return",
             "nft add rule " + f + " korvane prerouting udp dport 22 return",
             "nft add rule " + f + " korvane prerouting tcp dport 9999 return",
             "nft add rule " + f + " korvane prerouting udp dport 9999 return",
             "nft add rule " + f + " korvane prerouting tcp dport 1-65535 redirect to :9999",
             "nft add rule " + f + " korvane prerouting udp dport 1-65535 redirect to :9999",
         })
      want.push_back(line);
  }
  for (const char* line :
       {"", "# Undo:  nft delete table ip korvane", "#        nft delete table ip6 korvane"})
    want.push_back(line);
  EXPECT_EQ(commands(script), want);
  // The head is comments, "#" separators and the one empty line closing it.
  for (size_t i = 1; all[i] != "set -e"; ++i) {
    SCOPED_TRACE(all[i]);
    EXPECT_TRUE(all[i].empty() ? all[i + 1] == "set -e" : all[i].starts_with("#"));
  }
}

TEST(NftRules, EmptyReservedSetOnlyExemptsTheCapturePort) {
  const auto cmds = commands(nftRules(7000, PortSet{}));
  EXPECT_EQ(cmds.size(), 18u);
  EXPECT_EQ(cmds[4], "nft add rule ip korvane prerouting tcp dport 7000 return");
  EXPECT_EQ(cmds[7], "nft add rule ip korvane prerouting udp dport 1-65535 redirect to :7000");
  EXPECT_EQ(cmds[11], "nft add rule ip6 korvane prerouting tcp dport 7000 return");
  EXPECT_EQ(cmds[14], "nft add rule ip6 korvane prerouting udp dport 1-65535 redirect to :7000");
}

}  // namespace
}  // namespace korvane::node
