/*
 * Checks how a path MTU measurement is turned into a verdict. DecideMTU first deals with a probe
 * that is absent, impossible or unanswered, all inconclusive. Otherwise it weighs the measured
 * size against both 1500 and the local interface, and a path narrower than the two is degraded.
 * The table compares complete verdicts, text included.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "verdict/mtu_decide.h"

namespace korvane::verdict {
namespace {

TEST(EngineMTU, Decide) {
  const std::string degradedDetail =
      "中间有一段更窄 —— PPPoE、VPN、隧道都会这样。如果那一段丢大包时不回 ICMP，两端就永远学不会发小包，"
      "表现就是「连得上、握手正常，一传大文件就卡死」，也就是 MTU 黑洞。本工具用的是普通套接字，看不到 "
      "ICMP，所以分不清「正常协商到 1492」和「黑洞」；但把本机 MTU 调到 1492 或以下，两种情况都能绕开。";
  std::string degradedDetail1400 = degradedDetail;
  // Swaps each 1492 in the copied text for 1400. The search restarts from the beginning every
  // time, and it ends because the replacement does not itself contain 1492.
  for (size_t at; (at = degradedDetail1400.find("1492")) != std::string::npos;)
    degradedDetail1400.replace(at, 4, "1400");
  struct Case {
    const char* name;
    // An empty optional means no probe was made, which is told apart from a probe that failed.
    // When the DF option cannot be set, Err stays out of the verdict; when the node is silent, Err
    // becomes the detail.
    std::optional<records::MTUResult> in;
    records::Verdict want;
  };
  // The lower of 1500 and the interface is the yardstick. A 9000 interface with a 1500 path is ok,
  // 1400 on a 1400 interface is ok, and 1400 on a 1500 interface is degraded. An unset LocalMTU
  // drops the interface from both title and evidence and leaves 1500 to compare with. Family 6
  // changes the packet name in the evidence, not the limits.
  const Case cases[] = {
      {"no probe", std::nullopt, {.Kind = "inconclusive", .Title = "未做 MTU 探测", .Confidence = "low"}},
      {"cannot set DF",
       records::MTUResult{.Unsupported = true, .Err = "measure: 设不了 IP_MTU_DISCOVER：x"},
       {.Kind = "inconclusive",
        .Title = "本机无法设置「不分片」位，未做 MTU 探测",
        .Detail = "路径 MTU 要靠带 DF 标志的大包来量，这台机器上设不了这个套接字选项。",
        .Confidence = "low"}},
      {"node silent",
       records::MTUResult{.Probes = 2, .Err = "节点对 UDP ping 没有应答，无法测量路径 MTU"},
       {.Kind = "inconclusive",
        .Title = "没有测到路径 MTU",
        .Detail = "节点对 UDP ping 没有应答，无法测量路径 MTU",
        .Confidence = "low"}},
      {"clean",
       records::MTUResult{.PathMTU = 1500, .LocalMTU = 1500, .Probes = 2},
       {.Kind = "ok",
        .Title = "路径 MTU 1500：大包直通",
        .Detail = "没有「小包通、大包丢」的现象。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1500 字节（共探测 2 次）", "本机接口 MTU 1500 字节"}}},
      {"jumbo",
       records::MTUResult{.PathMTU = 1500, .LocalMTU = 9000, .Probes = 2},
       {.Kind = "ok",
        .Title = "路径 MTU 1500：大包直通",
        .Detail =
            "没有「小包通、大包丢」的现象。本机接口是 9000（巨帧），公网本来就是 1500，内核会自己按 1500 "
            "发，这不是问题；探测也到 1500 为止，没有再往上试。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1500 字节（共探测 2 次）", "本机接口 MTU 9000 字节"}}},
      {"1492 below the interface",
       records::MTUResult{.PathMTU = 1492, .LocalMTU = 1500, .Probes = 13},
       {.Kind = "degraded",
        .Title = "路径 MTU 只有 1492，低于公网常规的 1500（本机接口 1500）",
        .Detail = degradedDetail,
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1492 字节（共探测 13 次）", "本机接口 MTU 1500 字节"}}},
      {"1492, interface unknown",
       records::MTUResult{.PathMTU = 1492, .Probes = 13},
       {.Kind = "degraded",
        .Title = "路径 MTU 只有 1492，低于公网常规的 1500",
        .Detail = degradedDetail,
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1492 字节（共探测 13 次）"}}},
      {"1400 as the interface allows",
       records::MTUResult{.PathMTU = 1400, .LocalMTU = 1400, .Probes = 11},
       {.Kind = "ok",
        .Title = "路径 MTU 1400，与本机接口一致：大包直通",
        .Detail = "整条路径都能通过本机发得出的最大包。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IP 包 1400 字节（共探测 11 次）", "本机接口 MTU 1400 字节"}}},
      {"IPv6 1400 link below a 1500 interface",
       records::MTUResult{.PathMTU = 1400, .LocalMTU = 1500, .Probes = 11, .Family = 6},
       {.Kind = "degraded",
        .Title = "路径 MTU 只有 1400，低于公网常规的 1500（本机接口 1500）",
        .Detail = degradedDetail1400,
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IPv6 包 1400 字节（共探测 11 次）", "本机接口 MTU 1500 字节"}}},
      {"IPv6 clean",
       records::MTUResult{.PathMTU = 1500, .LocalMTU = 1500, .Probes = 2, .Family = 6},
       {.Kind = "ok",
        .Title = "路径 MTU 1500：大包直通",
        .Detail = "没有「小包通、大包丢」的现象。",
        .Confidence = "medium",
        .Evidence = {"路径最大可通过的 IPv6 包 1500 字节（共探测 2 次）", "本机接口 MTU 1500 字节"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields a row leaves out must come back at their defaults, so stray evidence on an
    // inconclusive verdict would fail here.
    EXPECT_EQ(DecideMTU(c.in), c.want);
  }
  // 1398 under a 1400 interface is a narrower path, not the interface's own limit.
  EXPECT_EQ(DecideMTU(records::MTUResult{.PathMTU = 1398, .LocalMTU = 1400}).Kind, "degraded");
}

}  // namespace
}  // namespace korvane::verdict
