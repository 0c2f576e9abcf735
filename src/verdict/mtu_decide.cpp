// The verdict on a path-MTU probe.
#include "verdict/mtu_decide.h"

#include "base/format.h"

namespace korvane::verdict {
namespace {

// A path at or above this is judged OK whatever the local interface reports.
constexpr int kInternetMTU = 1500;

// Expects a measured path below 1500 that is narrower than the local interface, or whose interface
// MTU is unknown. DecideMTU adds the evidence.
records::Verdict degraded(const records::MTUResult& m) {
  records::Verdict v{.Kind = std::string(records::kKindDegraded),
                     .Confidence = std::string(records::kConfidenceMedium)};
  v.Title = base::Sprintf("路径 MTU 只有 %d，低于公网常规的 1500", m.PathMTU);
  if (m.LocalMTU > 0) v.Title += base::Sprintf("（本机接口 %d）", m.LocalMTU);
  v.Detail = base::Sprintf(
      "中间有一段更窄 —— PPPoE、VPN、隧道都会这样。如果那一段丢大包时不回 ICMP，两端就永远学不会发小包，"
      "表现就是「连得上、握手正常，一传大文件就卡死」，也就是 MTU 黑洞。本工具用的是普通套接字，看不到 "
      "ICMP，所以分不清「正常协商到 %d」和「黑洞」；但把本机 MTU 调到 %d 或以下，两种情况都能绕开。",
      m.PathMTU, m.PathMTU);
  return v;
}

}  // namespace

records::Verdict DecideMTU(const std::optional<records::MTUResult>& m) {
  // This default stands for the early returns below, which carry no evidence.
  records::Verdict v{.Kind = std::string(records::kKindInconclusive),
                     .Confidence = std::string(records::kConfidenceLow)};
  if (!m) {
    v.Title = "未做 MTU 探测";
    return v;
  }
  if (m->Unsupported) {
    v.Title = "本机无法设置「不分片」位，未做 MTU 探测";
    v.Detail = "路径 MTU 要靠带 DF 标志的大包来量，这台机器上设不了这个套接字选项。";
    return v;
  }
  // Must precede the size comparisons, or 0 would read as a very narrow path.
  if (m->PathMTU == 0) {
    v.Title = "没有测到路径 MTU";
    v.Detail = m->Err;
    return v;
  }
  std::vector<std::string> evidence = {base::Sprintf("路径最大可通过的 %s 包 %d 字节（共探测 %d 次）",
                                                     m->Family == 6 ? "IPv6" : "IP", m->PathMTU, m->Probes)};
  if (m->LocalMTU > 0) evidence.push_back(base::Sprintf("本机接口 MTU %d 字节", m->LocalMTU));
  if (m->PathMTU >= kInternetMTU) {
    v = {.Kind = std::string(records::kKindOK), .Confidence = std::string(records::kConfidenceMedium)};
    v.Title = base::Sprintf("路径 MTU %d：大包直通", m->PathMTU);
    v.Detail = "没有「小包通、大包丢」的现象。";
    // A 9000-byte interface over a 1500-byte path lands here. Comparing with LocalMTU first would
    // have called it degraded.
    if (m->LocalMTU > kInternetMTU) {
      v.Detail += base::Sprintf(
          "本机接口是 %d（巨帧），公网本来就是 %d，内核会自己按 %d 发，这不是问题；探测也到 %d "
          "为止，没有再往上试。",
          m->LocalMTU, kInternetMTU, kInternetMTU, kInternetMTU);
    }
  } else if (m->LocalMTU < 1 || m->PathMTU < m->LocalMTU) {
    v = degraded(*m);
  } else {
    // A path of 1400 on a 1400 interface is limited by this machine, not by the network; the same
    // path on a 1500 interface is degraded.
    v = {.Kind = std::string(records::kKindOK), .Confidence = std::string(records::kConfidenceMedium)};
    v.Title = base::Sprintf("路径 MTU %d，与本机接口一致：大包直通", m->PathMTU);
    v.Detail = "整条路径都能通过本机发得出的最大包。";
  }
  // Set last because the branches above replace v whole.
  v.Evidence = std::move(evidence);
  return v;
}

}  // namespace korvane::verdict
