/*
 * Converts a traceroute and its hops to JSON and back. The trace writes its hops through the hop
 * overload of ToJson, in the order they are stored, and most fields are left out at their zero
 * value to keep the output short.
 */
#include "records/trace_result.h"

#include "records/records_json.h"

namespace korvane::records {

base::Json ToJson(const Hop& h) {
  base::Json j = base::Json::object();
  j["ttl"] = h.TTL;
  PutOmit(j, "ip", h.IP);
  PutOmit(j, "rtt_ms", h.RTTMs);
  // Not omitted at zero, so a silent hop with TTL 3 and full loss becomes just ttl 3 and loss_pct
  // 100.
  j["loss_pct"] = h.Loss;
  PutOmit(j, "dest", h.Dest);
  PutOmit(j, "reply", h.Reply);
  return j;
}

base::Json ToJson(const TraceResult& t) {
  base::Json j = base::Json::object();
  j["host"] = t.Host;
  PutOmit(j, "ip", t.IP);
  PutOmit(j, "port", t.Port);
  PutOmit(j, "proto", t.Proto);
  // A trace without hops has no "hops" key at all, rather than null.
  if (!t.Hops.empty()) j["hops"] = JsonArray(t.Hops);
  PutOmit(j, "sent", t.Sent);
  PutOmit(j, "truncated", t.Truncated);
  PutOmit(j, "dest_answers", t.DestAnswers);
  PutOmit(j, "unsupported", t.Unsupported);
  PutOmit(j, "error", t.Err);
  // Present only when true, so just the reference walk carries this key.
  PutOmit(j, "reference", t.Reference);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, Hop& out) {
  base::JsonReader r(j, "Hop");
  r.Field("ttl", out.TTL).Field("ip", out.IP).Field("rtt_ms", out.RTTMs);
  r.Field("loss_pct", out.Loss).Field("dest", out.Dest).Field("reply", out.Reply);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, TraceResult& out) {
  base::JsonReader r(j, "TraceResult");
  r.Field("host", out.Host).Field("ip", out.IP).Field("port", out.Port).Field("proto", out.Proto);
  r.Field("hops", out.Hops).Field("sent", out.Sent).Field("truncated", out.Truncated);
  r.Field("dest_answers", out.DestAnswers).Field("unsupported", out.Unsupported).Field("error", out.Err);
  r.Field("reference", out.Reference);
  return r.Done();
}

}  // namespace korvane::records
