/*
 * Judges one port by elimination, and the order of the checks matters. A lost node, a failed
 * connection and a wrong observed port are settled first, because in those cases the speed figures
 * say nothing about shaping. With usable controls left, Decide takes their best rate and whether
 * one of them dropped, then analyzes the target's samples. A drop goes to judgeShaped and its
 * absence to judgeSteady; both fill in the verdict that already holds the control ports and the
 * shape. The controls' rates are appended as evidence at the end.
 */
#include "verdict/decide.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "records/human_bytes.h"
#include "verdict/analyze.h"

namespace korvane::verdict {
namespace {

const char* protoName(const records::Result& r) { return r.Proto == "udp" ? "UDP" : "TCP"; }

// The node stopped answering during the target's test: its figures, a cut
// series or a refusal alike, say nothing about the port.
records::Verdict nodeLost(const records::Result& target) {
  records::Verdict v;
  v.Kind = records::kKindInconclusive;
  v.Confidence = records::kConfidenceLow;
  v.Title = base::Sprintf("测 %s/%d 时节点停止了响应，这一项不算数", protoName(target), target.Port);
  v.Detail =
      "测试途中节点不再应答（节点停了、重启了，或整条路断了）：中断的曲线不是限速器的掉档，连不上也不是端口被封 "
      "—— 等节点恢复后重测。";
  // The error text is the only evidence; control ports and shape stay unset, so SinglesOut is
  // false for this verdict.
  if (!target.Err.empty()) v.Evidence.push_back(target.Err);
  return v;
}

// Needs no speed comparison: the texts come from how the connection failed, and the other ports
// serve only to show that the path itself was up.
records::Verdict blocked(const records::Result& target, std::span<const records::Result> others) {
  records::Verdict v;
  v.Kind = records::kKindPortBlocked;
  v.Confidence = records::kConfidenceHigh;
  v.Title = base::Sprintf("%s/%d 不通", protoName(target), target.Port);
  v.Detail = std::string(target.Reach.Explain());
  v.Evidence.push_back(base::Sprintf("失败形态：%s", target.Reach.Text().c_str()));
  for (const records::Result& o : others) {
    // Being reached is enough here, unlike for the controls in Decide, which must also have moved
    // data: a connection alone shows the path works.
    if (o.Reach != records::kReachOK || o.NodeLost) continue;
    v.Evidence.push_back(base::Sprintf("同时测的 %s/%d 能通（%.1f Mbps），所以不是整条链路断了", protoName(o),
                                       o.Port, o.Mbps));
    v.ControlPorts.push_back(o.Port);
  }
  return v;
}

// The allowance is what Analyze counted before the knee, less what the steady rate would have
// carried by then. For 100 Mbps over 20 samples, a knee at 2000 ms and 20 Mbps after it, that is
// 25 MB - 5 MB = 20 MB; it is 0 when the difference is not positive.
std::string burstLine(const records::Shape& shape) {
  return base::Sprintf("前 %.2f 秒快、之后被压下来（限速器放行的突发量约 %s）", shape.KneeMs / 1000.0,
                       records::HumanBytes(shape.BucketBytes).c_str());
}

// The target dropped: too noisily to tell, with the controls (the line), alone
// to clearly below the controls (port shaping), or to about the controls' own
// rate: a shaper on the whole path whose burst the port measured first spent.
void judgeShaped(records::Verdict& v, const records::Result& target, const records::Shape& shape,
                 bool othersDropped, double best) {
  // Tested first so that a doubtful drop never names a port. Analyze gives low for a
  // burst-to-steady ratio under 3 or a variation of 0.35 and up. Confidence is not set here
  // because Decide has already set it to low.
  if (shape.Confidence == records::kConfidenceLow) {
    v.Kind = records::kKindInconclusive;
    v.Title = "疑似掉档，但样本质量不足以下判定";
    v.Detail = base::Sprintf(
        "%s。稳态段抖动过大，分不清是端口被限速还是链路本身在波动 —— 加长测试时长或换个更空闲的时段重测。",
        shape.Reason.c_str());
  } else if (othersDropped) {
    v.Kind = records::kKindDegraded;
    v.Confidence = records::kConfidenceMedium;
    v.Title = "整条链路出现掉档，不止目标端口";
    v.Detail = "测的几个端口同时掉档，更像总带宽被限或上游拥塞，不是针对某个端口。";
  } else if (shape.SteadyMbps < kClearlySlower * best) {
    v.Kind = records::kKindPortShaping;
    // Medium or high at this point, since low was handled above.
    v.Confidence = shape.Confidence;
    v.Title =
        base::Sprintf("%s/%d 被单独限速，稳定在 %.1f Mbps", protoName(target), target.Port, shape.SteadyMbps);
    v.Detail = base::Sprintf(
        "%s。同时测的其他端口没有掉档，所以不是总带宽不够，也不是本机的问题 —— 是这个端口被单独对待了。",
        shape.Reason.c_str());
    v.Evidence.push_back(burstLine(shape));
  } else {
    v.Kind = records::kKindDegraded;
    v.Confidence = records::kConfidenceMedium;
    v.Title = base::Sprintf("%s/%d 掉档后和其他端口一样慢（%.1f vs %.1f Mbps），限速在整条链路上",
                            protoName(target), target.Port, shape.SteadyMbps, best);
    v.Detail = base::Sprintf(
        "%s。掉档后的速度和同时测的其他端口从头到尾的速度差不多：限速器管的是整条链路，先测的端口用掉了它放行"
        "的"
        "突发量，不是这个端口被单独对待。",
        shape.Reason.c_str());
    v.Evidence.push_back(burstLine(shape));
  }
}

// The comparison is strict: against a best control of 90 Mbps, 40 is "degraded" and exactly 45 is
// still OK.
void judgeSteady(records::Verdict& v, const records::Result& target, double best) {
  if (target.Mbps < kClearlySlower * best) {
    v.Kind = records::kKindDegraded;
    v.Confidence = records::kConfidenceMedium;
    v.Title = base::Sprintf("%s/%d 明显比其他端口慢（%.1f vs %.1f Mbps）", protoName(target), target.Port,
                            target.Mbps, best);
    v.Detail = "没有「先快后慢」的掉档，更像这个端口一开始就被压在固定速度，或者走了另一条转发路径。";
  } else {
    v.Kind = records::kKindOK;
    v.Confidence = records::kConfidenceHigh;
    v.Title = base::Sprintf("%s/%d 正常，%.1f Mbps", protoName(target), target.Port, target.Mbps);
    v.Detail = base::Sprintf("和同时测的其他端口（%.1f Mbps）差不多，没有被单独对待。", best);
  }
}

}  // namespace

records::Verdict Decide(const records::Result& target, std::span<const records::Result> others) {
  if (target.NodeLost) return nodeLost(target);
  if (target.Reach != records::kReachOK) return blocked(target, others);
  records::Verdict v;
  v.Confidence = records::kConfidenceLow;
  // An observed port of 0 skips this check. A request for 443 that the node saw on 8443 ends here,
  // before its rate can be credited to the wrong port.
  if (target.ObservedPort != 0 && target.ObservedPort != target.Port) {
    v.Kind = records::kKindInconclusive;
    v.Title = base::Sprintf("测量作废：请求端口 %d，节点实际收到 %d", target.Port, target.ObservedPort);
    v.Detail = "节点的端口捕获规则不正确，本次数据描述的不是目标端口，不能发布。";
    return v;
  }
  // Pointers into `others`, valid for this call only. A control without traffic would add no
  // yardstick, and one cut short by a lost node could show a false drop.
  std::vector<const records::Result*> controls;
  for (const records::Result& o : others) {
    if (o.Reach == records::kReachOK && o.Mbps > 0 && !o.NodeLost) controls.push_back(&o);
  }
  for (const records::Result* c : controls) v.ControlPorts.push_back(c->Port);
  // Returns before the target is analyzed, so a verdict without controls has no shape.
  if (controls.empty()) {
    v.Kind = records::kKindInconclusive;
    v.Title = "只测了一个端口，不下限速判定";
    v.Detail =
        "单独一个端口的速度说明不了它是被限速，还是线路本来就这么慢。同一次多填一个端口，两个端口互相一比就能"
        "下判定。";
    return v;
  }
  double best = 0;
  bool othersDropped = false;
  for (const records::Result* c : controls) {
    best = std::max(best, c->Mbps);
    othersDropped = othersDropped || Analyze(c->Samples).Shaped;
  }
  // Stored whether or not a drop was found: SinglesOut reads it to recognize a slow port without a
  // drop.
  v.Shape = Analyze(target.Samples);
  if (v.Shape->Shaped) {
    judgeShaped(v, target, *v.Shape, othersDropped, best);
  } else {
    judgeSteady(v, target, best);
  }
  for (const records::Result* c : controls) {
    v.Evidence.push_back(base::Sprintf("同时测的 %s/%d：%.1f Mbps", protoName(*c), c->Port, c->Mbps));
  }
  return v;
}

}  // namespace korvane::verdict
