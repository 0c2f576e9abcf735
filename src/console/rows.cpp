/*
 * Builds the coloured text rows for ping, reachability and throughput results and hands them to
 * the console's output. The probe and throughput rows take glyph and colour from one shared
 * choice, so equal outcomes look alike in both; the ping row picks its own from reply count and
 * loss. Columns are padded before anything is painted, which keeps colour codes out of the
 * padding. Below a row may come indented notes, each a complete line, so a result can span several
 * lines but is printed in a single call.
 */
#include "console/rows.h"

#include <cctype>

#include "base/format.h"
#include "base/text.h"
#include "console/color.h"
#include "console/console.h"
#include "console/spark.h"
#include "records/human_bytes.h"

namespace korvane::console {
namespace {

constexpr const char* kMeasured = "■";
constexpr const char* kNotMeasured = "▨";
// A fixed chart width keeps the Mbps figures of successive throughput rows in one column.
constexpr int kSparkWidth = 21;

struct Mark {
  const char* glyph;
  std::string role;
};

// The order of the tests decides. A reserved port or a lost node is grey before anything else is
// looked at, and a port mismatch is red even when the connection succeeded, because the success
// belongs to another port. A reach value that no branch names ends up grey.
Mark markOf(const records::Result& r) {
  const Palette& c = colors();
  if (r.Reach == records::kReachReserved || r.NodeLost) return {kNotMeasured, c.grey};
  if (r.PortMismatch()) return {kMeasured, c.red};
  if (r.Reach == records::kReachOK) return {kMeasured, c.green};
  if (r.Reach == records::kReachRefused || r.Reach == records::kReachUnreachable ||
      r.Reach == records::kReachTimeout) {
    return {kMeasured, c.red};
  }
  return {kNotMeasured, c.grey};
}

std::string note(const std::string& role, const std::string& text) {
  return "      " + paint(role, text) + "\n";
}

// The grey trailing note of a throughput row: the knee when shaped, UDP loss otherwise.
std::string trailingNote(const records::Result& r, const records::Shape& shape) {
  // Shaping goes first, so a shaped UDP row shows its knee and not its loss. A KneeMs of 3200
  // prints as 3.20s.
  if (shape.Shaped) {
    return base::Sprintf("掉档 @%.2fs · 桶 ≈ %s", shape.KneeMs / 1000.0,
                         records::HumanBytes(shape.BucketBytes).c_str());
  }
  if (r.Proto == "udp" && r.LossPct > 0) {
    return base::Sprintf("丢包 %.2f%% · 抖动 %.2f ms", r.LossPct, r.JitterMs);
  }
  return "";
}

// Explains what the numbers of a successful throughput test are worth. An observed port of 0 means
// the node confirmed none, which earns a grey remark; a differing port is a red warning; an equal
// one adds nothing. r.Err can appear here too, since a test that reached the port may still carry
// an error text.
std::string throughputNotes(const records::Result& r) {
  const Palette& c = colors();
  std::string out;
  if (r.ObservedPort != 0 && r.ObservedPort != r.Port) {
    out += note(c.red,
                base::Sprintf("注意：节点实际收到的是端口 %d —— 本次测量描述的不是目标端口", r.ObservedPort));
  } else if (r.ObservedPort == 0) {
    out += note(c.grey, "端口号未经节点回证（capture 模式下 UDP 无法取回原始目的端口），数值本身有效");
  }
  if (r.TCP) {
    out += note(c.grey, r.TCP->Line());
    out += note(c.amber, r.TCP->Note());
  }
  if (!r.Err.empty()) out += note(c.amber, r.Err);
  return out;
}

}  // namespace

std::string upperASCII(std::string s) {
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which a
  // plain char may hold for bytes of 0x80 and up.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string rowLabel(const records::Result& r) { return upperASCII(r.Proto) + "/" + std::to_string(r.Port); }

std::string dirWord(const std::string& dir) {
  if (dir == "down") return "下行";
  if (dir == "up") return "上行";
  if (dir == "probe") return "探测";
  return dir;
}

std::string pingRow(const records::PingResult& ping, const std::string& dialHost) {
  const Palette& c = colors();
  std::string label = "ICMP/" + dialHost;
  // The label column is 24 wide. "ICMP/" takes 5 bytes, so a host of up to 19 bytes is shown and a
  // longer one is dropped whole, not cut.
  if (label.size() >= 25) label = "ICMP";
  std::string mark, text;
  // No reply at all is tested before loss, so total loss shows as not measured and never prints
  // min/avg/max figures that have no replies behind them.
  if (ping.Unsupported || ping.Recv == 0) {
    mark = paint(c.grey, kNotMeasured);
    text = paint(c.grey, ping.Explain());
  } else if (ping.LossPct > 0) {
    mark = paint(c.amber, kMeasured);
    text = paint(c.amber, base::Sprintf("%s  min/avg/max %.1f/%.1f/%.1f ms", ping.Explain().c_str(),
                                        ping.MinMs, ping.AvgMs, ping.MaxMs));
  } else {
    mark = paint(c.green, kMeasured);
    text =
        paint(c.dim, base::Sprintf("%s  min/avg/max %.1f/%.1f/%.1f ms  抖动 %.1f ms", ping.Explain().c_str(),
                                   ping.MinMs, ping.AvgMs, ping.MaxMs, ping.MdevMs));
  }
  return "  " + mark + " " + base::PadRight(label, 24) + " " + text + "\n";
}

std::string probeRow(const records::Result& r) {
  const Palette& c = colors();
  const std::string explain(r.Reach.Explain());
  // A reserved port leaves early with an empty time column and no port note.
  if (r.Reach == records::kReachReserved) {
    return "  " + paint(c.grey, kNotMeasured) + " " + base::PadRight(rowLabel(r), 10) + " " +
           base::PadRight("", 10) + " " + paint(c.grey, explain) + "\n";
  }
  const bool ok = r.Reach == records::kReachOK;
  const Mark mark = markOf(r);
  // The round-trip time is shown only for a reached port; otherwise the column stays blank but
  // padded, so the explanation starts at the same place.
  const std::string time = ok ? base::Sprintf("%6.2f ms", r.RTTMs) : "";
  std::string row = "  " + paint(mark.role, mark.glyph) + " " + base::PadRight(rowLabel(r), 10) + " " +
                    base::PadRight(time, 10) + " " + paint(ok ? c.dim : c.amber, explain) + "\n";
  if (r.PortMismatch()) {
    row += note(c.red, base::Sprintf("注意：节点实际收到的是端口 %d —— 捕获规则不对，这一行的数字不可用",
                                     r.ObservedPort));
  }
  return row;
}

// Two layouts share the leading columns: a failed test ends after its reason, while a reached one
// goes on with chart, rate, trailing note and the note lines.
std::string throughputRow(const records::Result& r, const records::Shape& shape) {
  const Palette& c = colors();
  Mark mark = markOf(r);
  const std::string columns =
      " " + base::PadRight(rowLabel(r), 10) + " " + base::PadRight(dirWord(r.Dir), 4) + " ";
  if (r.Reach != records::kReachOK) {
    // A node that stopped answering is no refusal of the port: the row says which it was.
    if (r.NodeLost) return "  " + paint(mark.role, mark.glyph) + columns + paint(c.amber, r.Err) + "\n";
    return "  " + paint(mark.role, mark.glyph) + columns + paint(c.red, std::string(r.Reach.Explain())) +
           "\n";
  }
  // Shaping overrides the green of a reached port. A lost node keeps the grey that markOf gave it,
  // because its samples stop early and a drop in them proves nothing about the port.
  if (shape.Shaped && !r.NodeLost) mark = {kMeasured, c.red};
  std::string row = "  " + paint(mark.role, mark.glyph) + columns;
  row += paint(mark.role, spark(r.Samples, kSparkWidth)) + " ";
  row += paint(mark.role, base::Sprintf("%7.1f Mbps", r.Mbps)) + " ";
  // A cut series has no knee to show.
  row += paint(c.grey, r.NodeLost ? "" : trailingNote(r, shape)) + "\n";
  return row + throughputNotes(r);
}

void printPing(const records::PingResult& ping, const std::string& dialHost) {
  out().Print(pingRow(ping, dialHost));
}
void printProbe(const records::Result& r) { out().Print(probeRow(r)); }
void printThroughput(const records::Result& r, const records::Shape& shape) {
  out().Print(throughputRow(r, shape));
}

}  // namespace korvane::console
