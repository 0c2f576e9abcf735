/*
 * Draws one or two traces as a table keyed by TTL, with the located fault marked at the end of its
 * row. Each row is assembled as plain text from a cell per trace, trimmed, given its mark and only
 * then painted, so padding is computed without colour codes. Hops are looked up by TTL and not by
 * index, which lets the two traces differ in length or have gaps.
 */
#include "console/walk_table.h"

#include <algorithm>

#include "base/format.h"
#include "console/color.h"
#include "console/text_width.h"

namespace korvane::console {
namespace {

using records::Hop;
using records::TraceResult;

// Address and time fill 24 columns, so "RST" with its blank just fits. A longer reply word
// overruns the cell and padW still leaves one blank after it.
constexpr int kCell = 28;

void trimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The pointer refers into t.Hops and is valid only while that trace is alive and unchanged. A TTL
// that was not recorded gives null.
const Hop* hopAt(const TraceResult& t, int ttl) {
  for (const Hop& h : t.Hops)
    if (h.TTL == ttl) return &h;
  return nullptr;
}

std::string replyWord(const TraceResult& t, const Hop& h) {
  if (h.Reply == records::kReplyOpen) return "握手完成";
  // A refusal looks different per protocol: a closed UDP port answers with an ICMP port
  // unreachable, a TCP one with a reset.
  if (h.Reply == records::kReplyRefused) return t.Proto == "udp" ? "端口不可达" : "RST";
  if (h.Reply == records::kReplyUnreachable) return "ICMP 不可达";
  return "";
}

std::string cell(const TraceResult& t, int ttl) {
  const Hop* h = hopAt(t, ttl);
  // An empty cell means the trace has no entry for this TTL, while "*" means it has one without an
  // address.
  if (!h) return "";
  if (h->IP.empty()) return "*";
  std::string text = base::Sprintf("%-15s %5.1f ms", h->IP.c_str(), h->RTTMs);
  if (const std::string w = replyWord(t, *h); !w.empty()) text += " " + w;
  return text;
}

// The mark at the end of a hop's line: where the blocked walk ends, where the
// reference reaches the node.
std::string mark(const TraceResult& blocked, const TraceResult* ref, const verdict::Location& where,
                 int ttl) {
  const std::string b = verdict::WalkLabel(blocked);
  // The fault's mark is chosen before the target's, so it wins when both fall on one row. Path
  // marks the last hop seen; the other kinds mark the hop where the walk ended.
  switch (where.Kind) {
    case verdict::LocationKind::Path:
      if (ttl == where.LastTTL) return "← " + b + " 在这一跳之后消失";
      break;
    case verdict::LocationKind::Node:
      if (ttl == where.EndTTL) return "← 节点拒绝";
      break;
    case verdict::LocationKind::Forged:
      if (ttl == where.EndTTL) return "← 冒充节点的拒绝";
      break;
    case verdict::LocationKind::Device:
      if (ttl == where.EndTTL) return "← 拒绝转发";
      break;
    default:
      break;
  }
  if (ref) {
    const Hop* h = hopAt(*ref, ttl);
    if (h && h->Dest) return "← 目标";
  }
  return "";
}

}  // namespace

std::string walkTable(const TraceResult& blocked, const TraceResult* reference,
                      const verdict::Location& where) {
  const Palette& c = colors();
  // The last entry's TTL is taken as the highest, so Hops must be in ascending order. Walks ending
  // at 3 and 5 give five rows, the shorter walk's cells blank in the last two.
  int hops = blocked.Hops.empty() ? 0 : blocked.Hops.back().TTL;
  if (reference && !reference->Hops.empty()) hops = std::max(hops, reference->Hops.back().TTL);
  std::string head = " 跳  " + padW(verdict::WalkLabel(blocked), kCell);
  if (reference) head += verdict::WalkLabel(*reference) + "（对照）";
  trimRight(head);
  std::string out = "  " + paint(c.grey, head) + "\n";
  for (int ttl = 1; ttl <= hops; ++ttl) {
    std::string line = base::Sprintf("  %3d  ", ttl) + padW(cell(blocked, ttl), kCell);
    if (reference) line += padW(cell(*reference, ttl), kCell);
    const std::string m = mark(blocked, reference, where, ttl);
    // Trimmed before the mark is added, so the mark follows two blanks after the row's last text
    // instead of after the column padding.
    trimRight(line);
    if (!m.empty()) line += "  " + m;
    // Reaching the target is the one mark that is good news; any other turns the whole row red.
    const bool bad = !m.empty() && m.rfind("← 目标", 0) != 0;
    out += paint(bad ? c.red : c.green, line) + "\n";
  }
  return out;
}

std::string roundHeader(int round, const std::string& order, base::Duration slice) {
  const double seconds = std::chrono::duration<double>(slice).count();
  const std::string text =
      slice > base::Duration::zero()
          ? base::Sprintf("复测第 %d 轮：交错测 %s，每段 %.1f 秒", round, order.c_str(), seconds)
          : base::Sprintf("复测第 %d 轮：换个顺序再测 %s", round, order.c_str());
  return "  " + paint(colors().grey, text) + "\n";
}

}  // namespace korvane::console
