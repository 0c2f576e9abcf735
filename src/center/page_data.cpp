/*
 * Copies a prepared reportView, or a list of report metadata, into a tree of ctemplate
 * dictionaries that the caller then expands. Plain values sit on the dictionary passed in;
 * conditional blocks and repeated rows become child dictionaries, and a section that is neither
 * added nor shown stays hidden in the output. fillReportPage runs its helpers over one shared
 * dictionary, so the marker and section names they set there must not clash. The strings here must
 * match the names used in the templates, since ctemplate expands an unset marker to nothing.
 */
#include "center/page_data.h"

#include <cstdlib>

#include <ctemplate/template_dictionary.h>

#include "base/format.h"

namespace korvane::center {
namespace {

using Dict = ctemplate::TemplateDictionary;

// SetValue copies the text into the dictionary, so temporaries such as the std::to_string results
// in fillMethod may end right after the call.
void set(Dict& d, const char* key, const std::string& value) { d.SetValue(key, value); }

// Shows `section` with {{name}} = value when the value is not empty.
void optional(Dict& d, const char* section, const char* name, const std::string& value) {
  // The value goes on the section's own dictionary, not on `d`, so different sections can reuse a
  // marker name: ROUND and NOTES both use TEXT.
  if (!value.empty()) d.AddSectionDictionary(section)->SetValue(name, value);
}

std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

// NODE_ID keeps the raw value, even when empty, while NODE_LABEL shows a dash in its place.
void fillHeader(const reportView& v, Dict& d) {
  const report::Report& r = v.R;
  set(d, "ID", r.ID);
  set(d, "SHORT", r.Short());
  optional(d, "SECRET", "K", r.Secret);  // a private report's own links carry its secret
  set(d, "ORIGIN", v.Origin);
  set(d, "VISIBILITY", r.Public ? "公开报告" : "私有报告");
  set(d, "CREATED", pageTime(r.CreatedAt));
  set(d, "CLIENT_VERSION", r.Client.Version);
  set(d, "CLIENT_PLATFORM", r.Client.OS + "/" + r.Client.Arch);
  set(d, "NODE_ID", r.Node.ID);
  set(d, "NODE_LABEL", orDash(r.Node.ID));
  optional(d, "NODE_NAME", "NAME", r.Node.Name);
  set(d, "EGRESS_IP", orDash(r.Egress.IP));
  optional(d, "EGRESS_ASN", "ASN", r.Egress.ASN);
}

void fillVerdict(const reportView& v, Dict& d) {
  const records::Verdict& verdict = v.R.Verdict;
  set(d, "CONFIDENCE_CN", v.ConfidenceCN);
  // ShowSection returns no dictionary to fill, so CONTROL_PORTS is set on the page itself; the
  // shown section finds it there, because a lookup falls back to the parent dictionary.
  if (!v.ControlPorts.empty()) d.ShowSection("HAS_CONTROLS");
  set(d, "CONTROL_PORTS", v.ControlPorts);
  set(d, "VERDICT_COLOR", v.VerdictColor);
  set(d, "VERDICT_TITLE", verdict.Title);
  optional(d, "VERDICT_DETAIL", "DETAIL", verdict.Detail);
  if (!verdict.Evidence.empty()) {
    // One wrapper holds the repeated lines: three pieces of evidence give one HAS_EVIDENCE with
    // three EVIDENCE children, and an empty list gives neither.
    Dict* list = d.AddSectionDictionary("HAS_EVIDENCE");
    for (const std::string& line : verdict.Evidence)
      list->AddSectionDictionary("EVIDENCE")->SetValue("LINE", line);
  }
}

// Adds the section unconditionally, even with an empty note; the caller decides whether the strip
// appears.
void fillStrip(Dict& d, const char* section, const char* lineKey, const std::string& line,
               const char* noteKey, const std::string& note) {
  Dict* s = d.AddSectionDictionary(section);
  s->SetValue(lineKey, line);
  s->SetValue(noteKey, note);
}

// Rows are added to the dictionary passed in, which keeps the hops of the main trace and those of
// separate walks apart although both use HOP.
void fillHops(const std::vector<hopView>& hops, Dict& d) {
  for (const hopView& h : hops) {
    Dict* row = d.AddSectionDictionary("HOP");
    row->SetIntValue("TTL", h.TTL);
    row->SetValue("IP", h.IP);
    row->SetValue("RTT", h.RTT);
    row->SetValue("LOSS", h.Loss);
    row->SetValue("NOTE", h.Note);
    if (h.Bad) row->ShowSection("BAD");
  }
}

void fillStrips(const reportView& v, Dict& d) {
  // Ping depends on the measurement being present in the report; the TCP and MTU strips depend on
  // their prepared line not being empty.
  if (v.R.Ping) fillStrip(d, "PING", "PING_LINE", v.PingLine, "PING_NOTE", v.PingNote);
  if (!v.TCPLine.empty()) fillStrip(d, "TCP", "TCP_LINE", v.TCPLine, "TCP_NOTE", v.TCPNote);
  if (!v.MTULine.empty()) fillStrip(d, "MTU", "MTU_LINE", v.MTULine, "MTU_NOTE", v.MTUNote);
  if (!v.Hops.empty()) {
    Dict* hops = d.AddSectionDictionary("HAS_HOPS");
    hops->SetValue("TRACE_NOTE", v.TraceNote);
    fillHops(v.Hops, *hops);
  }
  // This return skips the rest of the function, so a strip that does not depend on walks has to be
  // filled above it.
  if (v.Walks.empty()) return;
  Dict* walks = d.AddSectionDictionary("HAS_WALKS");
  walks->SetValue("WALK_NOTE", v.WalkNote);
  for (const walkView& w : v.Walks) {
    // Two walks of 3 and 5 hops give two WALK children under one HAS_WALKS, with 3 and 5 HOP rows
    // of their own.
    Dict* table = walks->AddSectionDictionary("WALK");
    table->SetValue("TITLE", w.Title);
    fillHops(w.Hops, *table);
  }
}

// `d` is the chart's own CHART dictionary, not the page's. Coordinates are taken from the view as
// they are, with no scaling here.
void fillChart(const chartView& c, Dict& d) {
  d.SetValue("TITLE", c.Title);
  d.SetValue("SUB", c.Sub);
  for (const gridLine& g : c.Grid) {
    Dict* line = d.AddSectionDictionary("GRID");
    line->SetValue("Y", g.Y);
    line->SetValue("LABEL_Y", g.LabelY);
    line->SetValue("LABEL", g.Label);
  }
  for (const xtick& t : c.XTicks) {
    Dict* tick = d.AddSectionDictionary("XTICK");
    tick->SetValue("X", t.X);
    tick->SetValue("LABEL", t.Label);
  }
  // KneeX alone decides whether the knee is drawn; the width and label are then set even if empty.
  if (!c.KneeX.empty()) {
    Dict* k = d.AddSectionDictionary("KNEE");
    k->SetValue("KNEE_X", c.KneeX);
    k->SetValue("KNEE_W", c.KneeW);
    k->SetValue("KNEE_LABEL_X", c.KneeLabelX);
    k->SetValue("KNEE_LABEL", c.KneeLabel);
  }
  // The control series and the main curve are tested separately, so a chart can show either one
  // without the other.
  if (!c.ControlPoints.empty()) {
    Dict* ctl = d.AddSectionDictionary("CONTROL");
    ctl->SetValue("CONTROL_POINTS", c.ControlPoints);
    ctl->SetValue("CONTROL_LABEL", c.ControlLabel);
  }
  if (!c.Points.empty()) {
    Dict* curve = d.AddSectionDictionary("CURVE");
    curve->SetValue("POINTS", c.Points);
    curve->SetValue("COLOR", c.Color);
  }
}

void fillRows(const reportView& v, Dict& d) {
  for (const rowView& r : v.Rows) {
    Dict* row = d.AddSectionDictionary("ROW");
    row->SetIntValue("PORT", r.Port);
    row->SetValue("PROTO", r.Proto);
    // WRAP and ROUND hang on the row's dictionary, so a row without them hides the tag for itself
    // alone.
    optional(*row, "WRAP", "LABEL", r.Wrap);
    row->SetValue("DIR", r.Dir);
    optional(*row, "ROUND", "TEXT", r.Round);
    row->SetIntValue("STREAMS", r.Streams);
    row->SetValue("MBPS", r.Mbps);
    row->SetValue("LOSS", r.Loss);
    row->SetValue("JITTER", r.Jitter);
    row->SetValue("STATE", r.State);
    row->SetValue("CLASS", r.Class);
  }
}

void fillMethod(const reportView& v, Dict& d) {
  const report::Report& r = v.R;
  if (!r.Untested.empty()) {
    Dict* box = d.AddSectionDictionary("HAS_UNTESTED");
    for (const report::Limitation& l : r.Untested) {
      Dict* item = box->AddSectionDictionary("UNTESTED");
      item->SetValue("CAPABILITY", l.Capability);
      item->SetValue("REASON", l.Reason);
    }
  }
  set(d, "TIMING", r.Method.Timing);
  set(d, "DURATION_MS", std::to_string(r.Method.DurationMs));
  set(d, "STREAMS", std::to_string(r.Method.Streams));
  set(d, "BUCKET_MS", std::to_string(r.Method.BucketMs));
  set(d, "RATE_LIMIT", r.Method.RateLimit);
  set(d, "METHOD_CONTROLS", r.Method.ControlPorts.empty() ? "无" : r.Method.ControlPorts);
  set(d, "CLOCK", r.Method.Clock);
  set(d, "NODE_MODE", orDash(r.Node.Mode));
  // A node that has no host recorded hides the IPERF section.
  optional(d, "IPERF", "HOST", r.Node.Host);
  optional(d, "NOTES", "TEXT", r.Method.Notes);
}

}  // namespace

std::string pageTime(const base::Time& t) {
  const int off = t.OffsetSeconds();
  // The sign is taken from `off` and the digits from its absolute value, so a negative offset does
  // not put a minus in the minutes too: -12600 gives 3 hours and 1800 / 60 = 30 minutes, printed
  // as "-03:30". Zero prints "+00:00".
  const int a = std::abs(off);
  return t.Format("%Y-%m-%d %H:%M") +
         base::Sprintf(" %c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

void fillReportPage(const reportView& v, Dict& d) {
  fillHeader(v, d);
  fillVerdict(v, d);
  fillStrips(v, d);
  // A fresh CHART child per chart keeps the titles, grids and curves of several charts from
  // mixing.
  for (const chartView& c : v.Charts) fillChart(c, *d.AddSectionDictionary("CHART"));
  fillRows(v, d);
  fillMethod(v, d);
  if (v.MailEnabled) d.AddSectionDictionary("MAIL")->SetValue("FROM", v.MailFrom);
}

void fillReportList(const std::vector<report::Meta>& items, Dict& d) {
  // Set before the empty check, so a list without items still has a COUNT of 0.
  d.SetIntValue("COUNT", static_cast<long>(items.size()));
  if (items.empty()) {
    d.ShowSection("NO_ITEMS");
    return;
  }
  Dict* table = d.AddSectionDictionary("HAS_ITEMS");
  // Rows go under HAS_ITEMS, so the table's frame appears once and is absent when NO_ITEMS is
  // shown.
  for (const report::Meta& m : items) fillReportItem(m, *table->AddSectionDictionary("ITEM"));
}

void fillReportItem(const report::Meta& m, Dict& item) {
  item.SetValue("SHORT", m.Short);
  optional(item, "SECRET", "K", m.Secret);
  item.SetValue("KIND", m.Kind);
  item.SetValue("VERDICT", m.Verdict);
  item.SetValue("NODE", orDash(m.Node));
  // Unlike pageTime, the list leaves out the zone offset.
  item.SetValue("TIME", m.CreatedAt.Format("%Y-%m-%d %H:%M"));
}

}  // namespace korvane::center
