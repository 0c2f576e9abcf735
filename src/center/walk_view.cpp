// The report page's tables of the walks to single ports.
#include "base/format.h"
#include "center/view.h"
#include "verdict/locate.h"

namespace korvane::center {
namespace {

using records::Hop;
using records::TraceResult;

// The blocked port's first-round reachability, for the walk's reading.
records::Reach reachOf(const report::Report& r, int port) {
  if (r.Tests)
    for (const records::Result& t : *r.Tests)
      if (t.Port == port && t.Round == 0) return t.Reach;
  // A walked port without a first-round test is read as a timeout.
  return records::kReachTimeout;
}

// Expects a hop with a non-empty Reply. An open reply is settled first, so a Forged location only
// rewords refusals and the ICMP unreachable case at the end.
std::string replyNote(const TraceResult& w, const Hop& h, const verdict::Location& where) {
  if (h.Reply == records::kReplyOpen) return w.Proto == "udp" ? "节点回了应答" : "握手完成，走到了节点";
  if (where.Kind == verdict::LocationKind::Forged) return "以节点名义回的拒绝，却比节点近：是中途的设备冒充";
  if (h.Reply == records::kReplyRefused)
    return w.Proto == "udp" ? "节点回了 ICMP 端口不可达" : "节点回了 RST";
  return "回了 ICMP 不可达：拒绝转发";
}

// Builds one table row; a reply outranks the mark for the place where the walk ends, which in turn
// outranks the target label.
hopView row(const TraceResult& w, const Hop& h, const verdict::Location& where) {
  hopView v{h.TTL, h.IP, "", std::to_string(h.Loss), "", false};
  if (h.IP.empty()) return {h.TTL, "*", "—", std::to_string(h.Loss), "无应答", false};
  v.RTT = base::Sprintf("%.1f", h.RTTMs);
  if (!h.Reply.empty()) {
    v.Note = replyNote(w, h, where);
    // Any reply other than an open one is highlighted, including a genuine refusal by the node.
    v.Bad = h.Reply != records::kReplyOpen;
  } else if (where.Kind == verdict::LocationKind::Path && h.TTL == where.LastTTL) {
    v.Note = verdict::WalkLabel(w) + " 在这一跳之后消失";
    v.Bad = true;
  } else if (h.Dest) {
    v.Note = "目标";
  }
  return v;
}

}  // namespace

std::vector<walkView> walkViews(const report::Report& r) {
  const TraceResult* ref = nullptr;
  // If several walks are marked as reference, the last one is used, and the loop below skips them
  // all.
  for (const TraceResult& w : r.Walks)
    if (w.Reference) ref = &w;
  // The ICMP trace stands in for comparison when no reference walk exists; with neither, Locate
  // gets a null pointer.
  const TraceResult* beside = ref ? ref : (r.Trace ? &*r.Trace : nullptr);
  std::vector<walkView> out;
  for (const TraceResult& w : r.Walks) {
    if (w.Reference) continue;
    const verdict::Location where = verdict::Locate(w, beside, reachOf(r, w.Port));
    walkView v{verdict::WalkLabel(w) + " · 逐跳", {}};
    for (const Hop& h : w.Hops) v.Hops.push_back(row(w, h, where));
    out.push_back(std::move(v));
  }
  // The reference table is only added beside at least one other walk, so a report holding just a
  // reference yields no tables.
  if (ref && !out.empty()) {
    walkView v{verdict::WalkLabel(*ref) + " · 对照", {}};
    const verdict::Location through;  // nothing of it to mark but its replies
    for (const Hop& h : ref->Hops) v.Hops.push_back(row(*ref, h, through));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace korvane::center
