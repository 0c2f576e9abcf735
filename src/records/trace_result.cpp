#include "records/trace_result.h"

#include "records/records_json.h"

namespace korvane::records {

base::Json ToJson(const Hop& h) {
  base::Json j = base::Json::object();
  j["ttl"] = h.TTL;
  PutOmit(j, "ip", h.IP);
  PutOmit(j, "rtt_ms", h.RTTMs);
  j["loss_pct"] = h.Loss;
  PutOmit(j, "dest", h.Dest);
  return j;
}

base::Json ToJson(const TraceResult& t) {
  base::Json j = base::Json::object();
  j["host"] = t.Host;
  PutOmit(j, "ip", t.IP);
  if (!t.Hops.empty()) j["hops"] = JsonArray(t.Hops);
  PutOmit(j, "truncated", t.Truncated);
  PutOmit(j, "dest_answers", t.DestAnswers);
  PutOmit(j, "unsupported", t.Unsupported);
  PutOmit(j, "error", t.Err);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, Hop& out) {
  base::JsonReader r(j, "Hop");
  r.Field("ttl", out.TTL).Field("ip", out.IP).Field("rtt_ms", out.RTTMs);
  r.Field("loss_pct", out.Loss).Field("dest", out.Dest);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, TraceResult& out) {
  base::JsonReader r(j, "TraceResult");
  r.Field("host", out.Host).Field("ip", out.IP).Field("hops", out.Hops).Field("truncated", out.Truncated);
  r.Field("dest_answers", out.DestAnswers).Field("unsupported", out.Unsupported).Field("error", out.Err);
  return r.Done();
}

}  // namespace korvane::records
