#pragma once
// The report page's view: every field a ready-to-print text or coordinate,
// built per request from the stored report.

#include <string>
#include <string_view>
#include <vector>

#include "center/chart.h"
#include "report/report.h"

namespace korvane::center {

struct rowView {
  int Port = 0;
  std::string Proto, Wrap, Dir;
  int Streams = 1;
  std::string Mbps, Loss, Jitter, State, Class;
  std::string Round;  // "第 2 轮" for a later round's test, empty for the first
};

struct hopView {
  int TTL = 0;
  std::string IP, RTT, Loss, Note;
  bool Bad = false;
};

// The hop table of one walk to a port: a blocked port's, or the one beside it.
struct walkView {
  std::string Title;
  std::vector<hopView> Hops;
};

struct reportView {
  report::Report R;
  std::string Origin;
  std::string ConfidenceCN;
  std::string ControlPorts;
  std::string VerdictColor;
  std::vector<chartView> Charts;
  std::vector<rowView> Rows;
  bool MailEnabled = false;
  std::string MailFrom;
  std::string PingLine, PingNote;
  std::vector<hopView> Hops;
  std::string TraceNote;
  std::vector<walkView> Walks;
  std::string WalkNote;
  std::string MTULine, MTUNote;
  std::string TCPLine, TCPNote;
};

reportView buildView(const report::Report& r, std::string origin);
// `mark` is "slow", "fast" or empty (no protocol comparison in the run).
rowView makeRow(const records::Result& test, bool isControl, const records::Verdict& verdict,
                std::string_view mark);
std::string joinInts(const std::vector<int>& values);
// One table per blocked port's walk, where it ends marked, then the walk
// beside them (unless that is the report's ICMP trace, shown on its own).
std::vector<walkView> walkViews(const report::Report& r);

}  // namespace korvane::center
