/*
 * Converts single test results, their throughput samples, live progress and matrix cells to JSON
 * and back. A matrix cell nests a result, which in turn nests its samples and TCP counters through
 * their own ToJson overloads. Each key written here has to be read under the same name by the
 * matching Decode.
 */
#include "records/result.h"

#include "records/records_json.h"

namespace korvane::records {

base::Json ToJson(const Sample& s) { return {{"t_ms", s.TMs}, {"mbps", base::JsonNumber(s.Mbps)}}; }

base::Json ToJson(const Progress& p) {
  return {{"t_ms", p.TMs}, {"mbps", base::JsonNumber(p.Mbps)}, {"total_mb", base::JsonNumber(p.TotalMB)}};
}

// busy and cut are not written, yet the defaulted equality compares them, so a result with either
// set does not equal its decoded copy.
base::Json ToJson(const Result& r) {
  base::Json j = base::Json::object();
  j["port"] = r.Port;
  j["proto"] = r.Proto;
  PutOmit(j, "family", r.Family);
  j["dir"] = r.Dir;
  PutOmit(j, "wrap", r.Wrap);
  j["streams"] = r.Streams;
  j["dur_ms"] = r.DurMs;
  j["bytes"] = r.Bytes;
  j["mbps"] = base::JsonNumber(r.Mbps);
  // Without samples the key is left out, not written as null or an empty list.
  if (!r.Samples.empty()) j["samples"] = JsonArray(r.Samples);
  // Written even at zero, which means that the node did not say; PortUnverified relies on that
  // value.
  j["observed_port"] = r.ObservedPort;
  PutOmit(j, "node_id", r.NodeID);
  PutOmit(j, "rtt_ms", r.RTTMs);
  PutOmit(j, "loss_pct", r.LossPct);
  PutOmit(j, "reorder_pct", r.ReorderPct);
  PutOmit(j, "jitter_ms", r.JitterMs);
  j["reach"] = r.Reach.Text();
  PutOmit(j, "error", r.Err);
  PutOmit(j, "node_lost", r.NodeLost);
  if (r.TCP) j["tcp"] = ToJson(*r.TCP);
  PutOmit(j, "round", r.Round);
  return j;
}

base::Json ToJson(const MatrixCell& c) {
  // The key stays in place with null for a cell without a result, so every cell has the same three
  // keys.
  return {{"wrap", c.Wrap}, {"port", c.Port}, {"result", c.Result ? ToJson(*c.Result) : base::Json(nullptr)}};
}

std::expected<void, base::Error> Decode(const base::Json& j, Sample& out) {
  base::JsonReader r(j, "Sample");
  r.Field("t_ms", out.TMs).Field("mbps", out.Mbps);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Progress& out) {
  base::JsonReader r(j, "Progress");
  r.Field("t_ms", out.TMs).Field("mbps", out.Mbps).Field("total_mb", out.TotalMB);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Result& out) {
  base::JsonReader r(j, "Result");
  r.Field("port", out.Port).Field("proto", out.Proto).Field("family", out.Family).Field("dir", out.Dir);
  r.Field("wrap", out.Wrap)
      .Field("streams", out.Streams)
      .Field("dur_ms", out.DurMs)
      .Field("bytes", out.Bytes)
      .Field("mbps", out.Mbps);
  r.Field("samples", out.Samples).Field("observed_port", out.ObservedPort).Field("node_id", out.NodeID);
  r.Field("rtt_ms", out.RTTMs).Field("loss_pct", out.LossPct).Field("reorder_pct", out.ReorderPct);
  r.Field("jitter_ms", out.JitterMs);
  // Reach keeps its text private, so the value is read into a string that starts from the current
  // text, and is wrapped again below.
  std::string reach = out.Reach.Text();
  r.Field("reach", reach).Field("error", out.Err).Field("node_lost", out.NodeLost).Field("tcp", out.TCP);
  r.Field("round", out.Round);
  // Assigned before Done reports, so out.Reach is replaced even when decoding fails.
  out.Reach = records::Reach(reach);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, MatrixCell& out) {
  base::JsonReader r(j, "MatrixCell");
  r.Field("wrap", out.Wrap).Field("port", out.Port).Field("result", out.Result);
  return r.Done();
}

}  // namespace korvane::records
