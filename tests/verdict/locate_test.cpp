// Where a blocked port's walk ends, read beside a walk that gets through:
// recorded hop lists as the two walks bring them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verdict/locate.h"

namespace korvane::verdict {
namespace {

using records::Hop;
using records::TraceResult;

// The same address router(4) would give, so the node fits in as hop 4 behind routers 1 to 3.
constexpr const char* kNode = "198.18.4.2";

// A router's answer at `ttl`: "198.18.<ttl>.2".
Hop router(int ttl) { return {.TTL = ttl, .IP = "198.18." + std::to_string(ttl) + ".2", .RTTMs = 0.2 * ttl}; }
// A hop without an answer has full loss and an empty IP; in a printed walk it appears as "*".
Hop silentHop(int ttl) { return {.TTL = ttl, .Loss = 100}; }
// Dest marks the answer as coming from the node's address, and the reply tells an open port from a
// refused one. The hop number is free, so a test can place such an answer nearer than the node
// really is.
Hop node(int ttl, std::string_view reply) {
  return {.TTL = ttl, .IP = kNode, .RTTMs = 1, .Dest = true, .Reply = std::string(reply)};
}
// The address is passed apart from the hop number because the two can disagree: a probe sent with
// TTL 3 can be turned down by the router at hop 2, which then answers with its own address.
Hop device(int ttl, const std::string& ip, std::string_view reply) {
  return {.TTL = ttl, .IP = ip, .RTTMs = 1, .Reply = std::string(reply)};
}

// Host and IP are both the node's address, so two walks built here differ just in port, protocol
// and hops.
TraceResult walk(int port, std::vector<Hop> hops, const char* proto = "tcp") {
  return {.Host = kNode, .IP = kNode, .Port = port, .Proto = proto, .Hops = std::move(hops)};
}

// The reference: TCP/443 through routers 1..3 to the node at hop 4.
TraceResult reference() { return walk(443, {router(1), router(2), router(3), node(4, records::kReplyOpen)}); }

TEST(Locate, WhereTheBlockedWalkEnds) {
  const TraceResult ref = reference();
  // A reference that reaches the node but learns nothing about the routers on the way. Beside it,
  // silence in the blocked walk cannot be pinned to a hop.
  const TraceResult silentRouters =
      walk(443, {silentHop(1), silentHop(2), silentHop(3), node(4, records::kReplyOpen)});
  // Port and Proto stay unset here, and the expected sentence then names the reference as ICMP
  // instead of TCP/443.
  const TraceResult icmp = {.Host = kNode,
                            .IP = kNode,
                            .Hops = {router(1), router(2), router(3), {.TTL = 4, .IP = kNode, .Dest = true}}};
  // Hops 2 and 3 are silent even for the port that works, so silence there in the blocked walk
  // proves nothing.
  const TraceResult gapped = walk(443, {router(1), silentHop(2), silentHop(3), node(4, records::kReplyOpen)});
  struct Case {
    const char* name;
    TraceResult blocked;
    // Points at the walks declared above, which outlive the table; null stands for having nothing
    // to compare with.
    const TraceResult* ref;
    // The reach from the earlier test changes how the same walk is read. When the probe now gets
    // through, "timeout" means a port that comes and goes, while "error" means the connection was
    // cut after the handshake.
    const char* reach;
    LocationKind kind;
    // The bounds of the blocked stretch, with 0 for an end that is not known or does not apply. In
    // the gapped row the blocked walk last answers at hop 1 and the reference next answers at hop
    // 4, giving 1 and 4 with 4 - 1 - 1 = 2 silent hops between. In the row where a router refuses,
    // the answer came at TTL 3 but bears hop 2's address, so last is 2.
    int last, next;
    std::string sentence;
  } cases[] = {
      {"dies behind hop 2, hop 3 a router", walk(8443, {router(1), router(2), silentHop(3), silentHop(4)}),
       &ref, "timeout", LocationKind::Path, 2, 3,
       "TCP/8443 的探测在第 2 跳（198.18.2.2）之后消失，同一路径上 TCP/443 走到了目标：拦截在第 2 跳与第 3 "
       "跳之间"},
      {"dies at the last hop before the node", walk(8443, {router(1), router(2), router(3), silentHop(4)}),
       &ref, "timeout", LocationKind::Path, 3, 4,
       "TCP/8443 的探测在第 3 跳（198.18.3.2）之后消失，同一路径上 TCP/443 走到了目标：拦截在第 3 "
       "跳与节点之间 —— "
       "第 3 跳之后的这一段，或节点自己的防火墙静默丢弃了它"},
      {"the reference's next router is silent too: the range widens",
       walk(8443, {router(1), silentHop(2), silentHop(3), silentHop(4)}), &gapped, "timeout",
       LocationKind::Path, 1, 4,
       "TCP/8443 的探测在第 1 跳（198.18.1.2）之后消失，同一路径上 TCP/443 走到了目标：拦截在第 1 "
       "跳与节点之间 —— "
       "第 1 跳之后的这一段，或节点自己的防火墙静默丢弃了它（中间 2 跳不回 TTL 超时，范围只能缩到这里）"},
      {"never past the first hop", walk(8443, {silentHop(1), silentHop(2), silentHop(3), silentHop(4)}), &ref,
       "timeout", LocationKind::Path, 0, 1,
       "TCP/8443 的探测连第 1 跳都没有回应，同一路径上 TCP/443 走到了目标：拦截在本机与第 1 跳之间"},
      {"an ICMP trace as the reference", walk(8443, {router(1), router(2), silentHop(3), silentHop(4)}),
       &icmp, "timeout", LocationKind::Path, 2, 3,
       "TCP/8443 的探测在第 2 跳（198.18.2.2）之后消失，同一路径上 ICMP 走到了目标：拦截在第 2 跳与第 3 "
       "跳之间"},
      {"the node answers with a reset",
       walk(8443, {router(1), router(2), router(3), node(4, records::kReplyRefused)}), &ref, "refused",
       LocationKind::Node, 3, 0,
       "TCP/8443 的探测走到了节点（第 4 跳），由节点自己回了 "
       "RST：是节点这一端拒绝的（端口没有监听，或节点自己的防火墙），"
       "路上没有拦截"},
      {"the node answers UDP with port unreachable",
       walk(53, {router(1), router(2), router(3), node(4, records::kReplyRefused)}, "udp"), &ref, "refused",
       LocationKind::Node, 3, 0,
       "UDP/53 的探测走到了节点（第 4 跳），由节点自己回了 ICMP "
       "端口不可达：是节点这一端拒绝的（没有在这个端口收 "
       "UDP，或节点自己的防火墙），路上没有拦截"},
      {"a reset in the node's name from hop 3",
       walk(8443, {router(1), router(2), node(3, records::kReplyRefused)}), &ref, "refused",
       LocationKind::Forged, 2, 3,
       "TCP/8443 在第 3 跳就收到了以节点名义发回的 RST，可同一路径要走到第 4 跳才到节点：是第 2 "
       "跳（198.18.2.2）之后、"
       "节点之前的设备冒充节点拒绝了它"},
      {"a router refuses to forward",
       walk(8443, {router(1), router(2), device(3, "198.18.2.2", records::kReplyUnreachable)}), &ref,
       "unreachable", LocationKind::Device, 2, 3,
       "TCP/8443 的探测被第 2 跳（198.18.2.2）明确拒绝转发（ICMP 不可达），同一路径上 TCP/443 "
       "走到了目标：拦截就在这台设备上"},
      {"routers never answer", walk(8443, {silentHop(1), silentHop(2), silentHop(3), silentHop(4)}),
       &silentRouters, "timeout", LocationKind::Unknown, 0, 4,
       "路上的路由器都不回 TTL 超时包（TCP/443 的探测也只有节点回应，在第 4 跳），TCP/8443 "
       "停在哪一跳看不出来"},
      {"nothing answers beyond where both stop", walk(8443, {router(1), silentHop(2)}), nullptr, "timeout",
       LocationKind::Unknown, 1, 0,
       "TCP/8443 的探测在第 1 "
       "跳（198.18.1.2）之后没有回应，但没有能对照的路径，分不清是拦截还是后面的路由器不回应"},
      {"the walk gets through after a timeout",
       walk(8443, {router(1), router(2), router(3), node(4, records::kReplyOpen)}), &ref, "timeout",
       LocationKind::Passes, 0, 0,
       "逐跳探测时 TCP/8443 又能走到节点了（第 4 跳）：这个端口时通时断，这次没能定位拦截"},
      {"the handshake passes, the test was reset later",
       walk(8443, {router(1), router(2), router(3), node(4, records::kReplyOpen)}), &ref, "error",
       LocationKind::Passes, 0, 0,
       "逐跳探测时 TCP/8443 的握手能走到节点（第 4 跳）：连接是在握手之后才被断开的（按内容拦截或中途重置），"
       "逐跳探测定位不到这一种"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Location l = Locate(c.blocked, c.ref, records::Reach(c.reach));
    // Node and Forged both rest on a refusal under the node's address; the hop tells them apart.
    // At hop 4, where the reference also meets the node, it is the node's own answer. At hop 3 it
    // came too early, so something past hop 2 spoke in its name.
    EXPECT_EQ(l.Kind, c.kind);
    EXPECT_EQ(l.LastTTL, c.last);
    EXPECT_EQ(l.ContinueTTL, c.next);
    EXPECT_EQ(l.Sentence, c.sentence);
  }
}

TEST(Locate, AWalkThatCouldNotRunSaysWhy) {
  // With Err set there are no hops to read. The error text becomes the sentence and the kind stays
  // Unknown, even though a good reference is at hand.
  TraceResult w = walk(8443, {});
  w.Err = "path: 开不了探测套接字：Too many open files";
  const TraceResult ref = reference();
  const Location l = Locate(w, &ref, records::Reach("timeout"));
  EXPECT_EQ(l.Kind, LocationKind::Unknown);
  EXPECT_EQ(l.Sentence, "逐跳探测没能进行：path: 开不了探测套接字：Too many open files");
}

TEST(Locate, TheVerdictCarriesTheSentenceAndBothWalks) {
  records::Verdict v{.Kind = "port_blocked",
                     .Title = "TCP/8443 不通",
                     .Detail = "无任何响应",
                     .Confidence = "high",
                     .Evidence = {"失败形态：timeout"}};
  TraceResult blocked = walk(8443, {router(1), router(2), silentHop(3)});
  // The probe count shows up at the end of this walk's evidence line. The reference leaves Sent
  // unset, and its line carries no count.
  blocked.Sent = 7;
  const TraceResult ref = reference();
  const Location l = Locate(blocked, &ref, records::Reach("timeout"));
  const records::Verdict out = WithLocation(v, l, blocked, &ref);
  EXPECT_EQ(out.Title, "TCP/8443 不通");
  // The location goes in front of the old detail, joined by a full stop, because a Sentence ends
  // without one.
  EXPECT_EQ(out.Detail, l.Sentence + "。无任何响应");
  // ASSERT rather than EXPECT: the lines below index elements 1 and 2, which would be out of
  // bounds if the walks had not been appended after the original entry.
  ASSERT_EQ(out.Evidence.size(), 3u);
  EXPECT_EQ(out.Evidence[1], "逐跳 TCP/8443：1 198.18.1.2 → 2 198.18.2.2 → 3 *（7 个探测包）");
  EXPECT_EQ(out.Evidence[2],
            "逐跳 TCP/443：1 198.18.1.2 → 2 198.18.2.2 → 3 198.18.3.2 → 4 198.18.4.2（握手完成）");
}

// trace --port: a walk to one port on its own, judged beside its reference.
TEST(Locate, AWalkByItself) {
  const TraceResult ref = reference();
  const TraceResult gapped = walk(443, {router(1), silentHop(2), silentHop(3), node(4, records::kReplyOpen)});
  struct Case {
    const char* name;
    TraceResult walked;
    // A missing reference does not matter once the node has answered, as in the UDP row; it
    // matters when the walk ends short, where the result is then inconclusive.
    const TraceResult* ref;
    const char* kind;
    // Confidence follows how tightly the walk pins the block. Between hops 2 and 3 it is high,
    // across the silent hops 2 and 3 of the gapped reference it is medium, and with no reference
    // it is low.
    const char* confidence;
    std::string title, detailStart;
  } cases[] = {
      {"through to the node", walk(8443, {router(1), router(2), router(3), node(4, records::kReplyOpen)}),
       &ref, "ok", "high", "TCP/8443 能走到节点", "TCP/8443 的探测走到了节点（第 4 跳），握手完成"},
      {"UDP answered by the node", walk(53, {router(1), node(2, records::kReplyOpen)}, "udp"), nullptr, "ok",
       "high", "UDP/53 能走到节点", "UDP/53 的探测走到了节点（第 2 跳），节点回了应答"},
      {"dies between two hops", walk(8443, {router(1), router(2), silentHop(3), silentHop(4)}), &ref,
       "port_blocked", "high", "TCP/8443 不通", "TCP/8443 的探测在第 2 跳（198.18.2.2）之后消失"},
      {"dies in a range of silent hops", walk(8443, {router(1), silentHop(2), silentHop(3), silentHop(4)}),
       &gapped, "port_blocked", "medium", "TCP/8443 不通", "TCP/8443 的探测在第 1 跳（198.18.1.2）之后消失"},
      {"the node refuses", walk(8443, {router(1), router(2), router(3), node(4, records::kReplyRefused)}),
       &ref, "port_blocked", "high", "TCP/8443 不通",
       "TCP/8443 的探测走到了节点（第 4 跳），由节点自己回了 RST"},
      {"nothing to compare with", walk(8443, {router(1), silentHop(2)}), nullptr, "inconclusive", "low",
       "TCP/8443 的探测没有走到节点，定位不到", "TCP/8443 的探测在第 1 跳（198.18.1.2）之后没有回应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike Locate, this takes no reach from an earlier test, so the outcome has to come from the
    // replies in the walk itself.
    const records::Verdict v = DecidePortWalk(c.walked, c.ref);
    EXPECT_EQ(v.Kind, c.kind);
    EXPECT_EQ(v.Confidence, c.confidence);
    EXPECT_EQ(v.Title, c.title);
    // rfind with position 0 can match at the start alone, which makes this a prefix test; the full
    // detail is printed on failure.
    EXPECT_EQ(v.Detail.rfind(c.detailStart, 0), 0u) << v.Detail;
    EXPECT_EQ(v.Evidence.front(), WalkLine(c.walked));
  }
}

}  // namespace
}  // namespace korvane::verdict
