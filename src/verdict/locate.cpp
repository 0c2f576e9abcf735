/*
 * Reads a TTL walk to one port beside a reference walk and words where the probes stop. Locate
 * takes the last router that answered and the first final reply, and hands them to the builder for
 * that ending: open, from the node's address, from another device, or silence. The helpers stop at
 * their first match, so they rely on Hops being in rising TTL order. A nullptr reference is
 * accepted throughout, but a silent walk then stays Unknown. DecidePortWalk and WithLocation wrap
 * the result in a verdict, with the walks as evidence.
 */
#include "verdict/locate.h"

#include <algorithm>

#include "base/format.h"

namespace korvane::verdict {
namespace {

using records::Hop;
using records::TraceResult;

// A router's time-exceeded answer: an address, no final reply.
bool passedOn(const Hop& h) { return !h.IP.empty() && h.Reply.empty() && !h.Dest; }

// The last hop that passed the probes on, before any final answer.
const Hop* lastPassed(const TraceResult& t) {
  const Hop* last = nullptr;
  for (const Hop& h : t.Hops) {
    // Hops listed after a final reply say nothing about who passed the probes on. A silent hop
    // does not end the scan: answers at 1 and 3 with 2 silent give hop 3.
    if (!h.Reply.empty()) break;
    if (passedOn(h)) last = &h;
  }
  return last;
}

// The walk's final answer: the node's handshake, a refusal, or an ICMP
// unreachable; nullptr when it went silent.
const Hop* finalAnswer(const TraceResult& t) {
  for (const Hop& h : t.Hops)
    if (!h.Reply.empty()) return &h;
  return nullptr;
}

// The hop where the reference reached the node (0: it never did).
int destTTL(const TraceResult* ref) {
  if (!ref) return 0;
  // Tests Dest rather than Reply, so a node hop with an empty Reply still gives the distance.
  for (const Hop& h : ref->Hops)
    if (h.Dest && !h.IP.empty()) return h.TTL;
  return 0;
}

// The reference's first hop after `ttl` that answered at all.
const Hop* nextAnswer(const TraceResult* ref, int ttl) {
  if (!ref) return nullptr;
  // With ttl 0 this is the first hop that answered; the node itself may be the one returned.
  for (const Hop& h : ref->Hops)
    if (h.TTL > ttl && !h.IP.empty()) return &h;
  return nullptr;
}

// The node's own answer does not count: a walk in which only the node replied gives false.
bool anyRouterAnswered(const TraceResult& t) { return std::any_of(t.Hops.begin(), t.Hops.end(), passedOn); }

// "第 3 跳（198.18.1.1）".
std::string hopName(const Hop& h) { return base::Sprintf("第 %d 跳（%s）", h.TTL, h.IP.c_str()); }

// The hop number of `ip` among the walks' routers, 0 when it never answered a TTL.
int ttlOf(const std::string& ip, const TraceResult& a, const TraceResult* b) {
  // The blocked walk is searched first, so its own hop number wins if the two walks differ.
  for (const TraceResult* t : {&a, b}) {
    if (!t) continue;
    for (const Hop& h : t->Hops)
      if (passedOn(h) && h.IP == ip) return h.TTL;
  }
  return 0;
}

std::string refusalName(const TraceResult& t) { return t.Proto == "udp" ? "ICMP 端口不可达" : "RST"; }

Location passes(const TraceResult& b, const Hop& end, const records::Reach& reach) {
  const std::string p = WalkLabel(b);
  Location l{LocationKind::Passes, 0, end.TTL, 0, ""};
  // Only the wording depends on reach: an error means the connection broke after the handshake,
  // anything else that the port works on and off.
  if (reach == records::kReachError) {
    l.Sentence = base::Sprintf(
        "逐跳探测时 %s 的握手能走到节点（第 %d 跳）：连接是在握手之后才被断开的（按内容拦截或中途重置），"
        "逐跳探测定位不到这一种",
        p.c_str(), end.TTL);
  } else {
    l.Sentence = base::Sprintf("逐跳探测时 %s 又能走到节点了（第 %d 跳）：这个端口时通时断，这次没能定位拦截",
                               p.c_str(), end.TTL);
  }
  return l;
}

// A refusal or an unreachable that carries the node's address.
Location fromNode(const TraceResult& b, const Hop& end, const Hop* last, int dest) {
  const std::string p = WalkLabel(b);
  // The node cannot answer from nearer than it is: with the reference reaching it at hop 9, a
  // refusal at hop 4 is forged. A dest of 0 means the distance is unknown, and the reply is then
  // taken as the node's.
  if (dest > 0 && end.TTL < dest) {
    const std::string after = last ? hopName(*last) : std::string("本机");
    return {
        LocationKind::Forged, last ? last->TTL : 0, end.TTL, dest,
        base::Sprintf("%s 在第 %d 跳就收到了以节点名义发回的 %s，可同一路径要走到第 %d 跳才到节点：是%s之后、"
                      "节点之前的设备冒充节点拒绝了它",
                      p.c_str(), end.TTL, refusalName(b).c_str(), dest, after.c_str())};
  }
  std::string sentence;
  if (end.Reply == records::kReplyRefused && b.Proto == "udp") {
    sentence = base::Sprintf(
        "%s 的探测走到了节点（第 %d 跳），由节点自己回了 ICMP "
        "端口不可达：是节点这一端拒绝的（没有在这个端口收 "
        "UDP，或节点自己的防火墙），路上没有拦截",
        p.c_str(), end.TTL);
  } else if (end.Reply == records::kReplyRefused) {
    sentence = base::Sprintf(
        "%s 的探测走到了节点（第 %d 跳），由节点自己回了 "
        "RST：是节点这一端拒绝的（端口没有监听，或节点自己的防火墙），"
        "路上没有拦截",
        p.c_str(), end.TTL);
  } else {
    sentence = base::Sprintf(
        "%s 的探测走到了节点（第 %d 跳），节点回了 ICMP 不可达：是节点自己的防火墙拒绝了它，路上没有拦截",
        p.c_str(), end.TTL);
  }
  return {LocationKind::Node, last ? last->TTL : 0, end.TTL, 0, sentence};
}

// An ICMP unreachable from a device that is not the node.
Location fromDevice(const TraceResult& b, const TraceResult* ref, const Hop& end, const Hop* last) {
  const std::string p = WalkLabel(b);
  // The device may have answered an earlier TTL as a router. If it did so at 3 and refused the
  // probe sent with TTL 4, the sentence names hop 3 while EndTTL stays 4. If it never did, only
  // its address is given.
  const int at = ttlOf(end.IP, b, ref);
  const std::string where = at > 0 ? base::Sprintf("第 %d 跳（%s）", at, end.IP.c_str()) : end.IP;
  std::string tail;
  // Added only when the reference got to its destination, since the contrast would be untrue
  // otherwise.
  if (ref && destTTL(ref) > 0) tail = base::Sprintf("，同一路径上 %s 走到了目标", WalkLabel(*ref).c_str());
  return {LocationKind::Device, last ? last->TTL : 0, end.TTL, 0,
          base::Sprintf("%s 的探测被%s明确拒绝转发（ICMP 不可达）%s：拦截就在这台设备上", p.c_str(),
                        where.c_str(), tail.c_str())};
}

// The probes went silent after `last` (nullptr: after none).
Location silent(const TraceResult& b, const TraceResult* ref, const Hop* last) {
  const std::string p = WalkLabel(b);
  // 0 stands for this machine, so the range then starts before the first hop.
  const int k = last ? last->TTL : 0;
  const int dest = destTTL(ref);
  const Hop* next = nextAnswer(ref, k);
  if (!ref) {
    if (!last)
      return {LocationKind::Unknown, 0, 0, 0,
              base::Sprintf("%s 的探测一跳都没有回应，又没有能对照的路径：定位不到", p.c_str())};
    return {LocationKind::Unknown, k, 0, 0,
            base::Sprintf("%s 的探测在%s之后没有回应，但没有能对照的路径，分不清是拦截还是后面的路由器不回应",
                          p.c_str(), hopName(*last).c_str())};
  }
  const std::string r = WalkLabel(*ref);
  // The reference has no answer past hop k either, so there is no far end to bound a range with.
  if (!next) {
    if (!last && !anyRouterAnswered(*ref))
      return {LocationKind::Unknown, 0, 0, 0,
              base::Sprintf("路上的路由器都不回 TTL 超时包，%s 的探测也一跳都没有回应：%s 停在哪一跳看不出来",
                            r.c_str(), p.c_str())};
    return {LocationKind::Unknown, k, 0, 0,
            base::Sprintf(
                "%s 的探测在第 %d 跳之后没有回应，同一路径上 %s 在那之后也没有回应：两者看不出差别，定位不到",
                p.c_str(), k, r.c_str())};
  }
  // Only the node answered, so the range would be the whole path, say 0 to 9, and tell nothing. A
  // node at hop 1 is let through because no router lies between.
  if (!last && next->TTL == dest && dest > 1 && !anyRouterAnswered(*ref))
    return {LocationKind::Unknown, 0, 0, dest,
            base::Sprintf(
                "路上的路由器都不回 TTL 超时包（%s 的探测也只有节点回应，在第 %d 跳），%s 停在哪一跳看不出来",
                r.c_str(), dest, p.c_str())};
  const std::string from =
      last ? base::Sprintf("在%s之后消失", hopName(*last).c_str()) : "连第 1 跳都没有回应";
  const std::string lo = k > 0 ? base::Sprintf("第 %d 跳", k) : "本机";
  const std::string went =
      dest > 0 ? base::Sprintf("%s 走到了目标", r.c_str())
               : base::Sprintf("%s 走得更远（%s仍有回应）", r.c_str(), hopName(*next).c_str());
  std::string between;
  // When the next answer is the node's, loss on the way and a silent drop by its own firewall look
  // the same, so both are named.
  if (next->Dest) {
    between = base::Sprintf("拦截在%s与节点之间 —— %s之后的这一段，或节点自己的防火墙静默丢弃了它",
                            lo.c_str(), lo.c_str());
  } else {
    between = base::Sprintf("拦截在%s与第 %d 跳之间", lo.c_str(), next->TTL);
  }
  // Last answer at 3 and next at 6 leave hops 4 and 5 silent: 6 - 3 - 1 = 2.
  if (next->TTL > k + 1)
    between += base::Sprintf("（中间 %d 跳不回 TTL 超时，范围只能缩到这里）", next->TTL - k - 1);
  return {LocationKind::Path, k, 0, next->TTL,
          base::Sprintf("%s 的探测%s，同一路径上 %s：%s", p.c_str(), from.c_str(), went.c_str(),
                        between.c_str())};
}

}  // namespace

std::string WalkLabel(const TraceResult& walk) {
  if (walk.Port <= 0) return "ICMP";
  return base::Sprintf("%s/%d", walk.Proto == "udp" ? "UDP" : "TCP", walk.Port);
}

Location Locate(const TraceResult& blocked, const TraceResult* reference, const records::Reach& reach) {
  // An error alone does not discard a walk: one that recorded hops before failing is still read.
  if (blocked.Unsupported || (blocked.Hops.empty() && !blocked.Err.empty())) {
    const std::string why = blocked.Err.empty() ? "本机不支持" : blocked.Err;
    return {LocationKind::Unknown, 0, 0, 0, base::Sprintf("逐跳探测没能进行：%s", why.c_str())};
  }
  const Hop* last = lastPassed(blocked);
  const Hop* end = finalAnswer(blocked);
  // A completed handshake needs no reference, so it is settled before the two walks are compared.
  if (end && end->Reply == records::kReplyOpen) return passes(blocked, *end, reach);
  Location l = !end        ? silent(blocked, reference, last)
               : end->Dest ? fromNode(blocked, *end, last, destTTL(reference))
                           : fromDevice(blocked, reference, *end, last);
  // Overrides what the builders put in ContinueTTL. A forged refusal carries the node's hop until
  // here and leaves with the reference's first answer after LastTTL. A Node result keeps 0, as the
  // probes got all the way.
  if (l.Kind != LocationKind::Node) {
    const Hop* next = nextAnswer(reference, l.LastTTL);
    l.ContinueTTL = next ? next->TTL : 0;
  }
  return l;
}

records::Verdict WithLocation(records::Verdict v, const Location& where, const TraceResult& blocked,
                              const TraceResult* reference) {
  // The sentence has no closing full stop of its own, so one is added before the old detail.
  v.Detail = where.Sentence + "。" + v.Detail;
  v.Evidence.push_back(WalkLine(blocked));
  if (reference) v.Evidence.push_back(WalkLine(*reference));
  return v;
}

records::Verdict DecidePortWalk(const TraceResult& walk, const TraceResult* reference) {
  const std::string p = WalkLabel(walk);
  records::Verdict v;
  const Hop* end = finalAnswer(walk);
  if (end && end->Reply == records::kReplyOpen) {
    v.Kind = records::kKindOK;
    v.Confidence = records::kConfidenceHigh;
    v.Title = base::Sprintf("%s 能走到节点", p.c_str());
    v.Detail = base::Sprintf(
        walk.Proto == "udp" ? "%s 的探测走到了节点（第 %d 跳），节点回了应答：这条路径没有拦截这个端口。"
                            : "%s 的探测走到了节点（第 %d 跳），握手完成：这条路径没有拦截这个端口的握手。",
        p.c_str(), end->TTL);
  } else {
    // Locate looks at reach only for an open reply, which is handled above, so the timeout passed
    // here does not affect the result.
    const Location where = Locate(walk, reference, records::Reach(records::kReachTimeout));
    if (where.Kind == LocationKind::Unknown) {
      v.Kind = records::kKindInconclusive;
      v.Confidence = records::kConfidenceLow;
      v.Title = base::Sprintf("%s 的探测没有走到节点，定位不到", p.c_str());
    } else {
      v.Kind = records::kKindPortBlocked;
      // A range with silent routers inside it is narrowed only so far.
      const bool gap = where.Kind == LocationKind::Path && where.ContinueTTL > where.LastTTL + 1;
      // Last answer at 3 and next at 4 pin the spot, giving high; next at 6 leaves a gap, giving
      // medium.
      v.Confidence = gap ? records::kConfidenceMedium : records::kConfidenceHigh;
      v.Title = base::Sprintf("%s 不通", p.c_str());
    }
    v.Detail = where.Sentence + "。";
  }
  v.Evidence.push_back(WalkLine(walk));
  if (reference) v.Evidence.push_back(WalkLine(*reference));
  return v;
}

std::string WalkLine(const TraceResult& walk) {
  std::string hops;
  for (const Hop& h : walk.Hops) {
    if (!hops.empty()) hops += " → ";
    hops += std::to_string(h.TTL) + " " + (h.IP.empty() ? "*" : h.IP);
    if (h.Reply == records::kReplyOpen) hops += "（握手完成）";
    if (h.Reply == records::kReplyRefused) hops += walk.Proto == "udp" ? "（端口不可达）" : "（RST）";
    if (h.Reply == records::kReplyUnreachable) hops += "（ICMP 不可达）";
    // Marks a node hop that has no reply kind, which the lines above would leave looking like a
    // router.
    if (h.Reply.empty() && h.Dest) hops += "（目标）";
  }
  if (hops.empty()) hops = "没有应答";
  std::string line = base::Sprintf("逐跳 %s：%s", WalkLabel(walk).c_str(), hops.c_str());
  // A count of 0 is left out rather than printed.
  if (walk.Sent > 0) line += base::Sprintf("（%d 个探测包）", walk.Sent);
  return line;
}

}  // namespace korvane::verdict
