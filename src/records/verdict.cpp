/*
 * Names the port a verdict is about and converts verdicts to JSON and back. The records nest: a
 * port verdict holds a verdict, which may hold a shape, and each level is written by its own
 * ToJson overload. A key renamed in one direction must be renamed in the other.
 */
#include "records/verdict.h"

#include "base/format.h"
#include "records/records_json.h"

namespace korvane::records {

std::string PortVerdict::label() const {
  // Port 443 with "udp" and "down" gives "UDP/443 下行". Without a protocol the number stands alone,
  // and a protocol other than "udp" shows as TCP.
  std::string out =
      Proto.empty() ? std::to_string(Port) : base::Sprintf("%s/%d", Proto == "udp" ? "UDP" : "TCP", Port);
  // Another direction, such as "probe" or none, adds no suffix.
  if (Dir == "up") out += " 上行";
  if (Dir == "down") out += " 下行";
  return out;
}

// Every key is written, zeros included, so an unshaped result still carries its figures.
base::Json ToJson(const Shape& s) {
  return {{"shaped", s.Shaped},
          {"burst_mbps", base::JsonNumber(s.BurstMbps)},
          {"steady_mbps", base::JsonNumber(s.SteadyMbps)},
          {"knee_ms", s.KneeMs},
          {"bucket_bytes", s.BucketBytes},
          {"confidence", s.Confidence},
          {"reason", s.Reason}};
}

base::Json ToJson(const Verdict& v) {
  base::Json j = base::Json::object();
  j["kind"] = v.Kind;
  j["title"] = v.Title;
  j["detail"] = v.Detail;
  j["confidence"] = v.Confidence;
  // Empty lists become null while the key stays, unlike the shape below, whose key disappears when
  // there is none.
  j["evidence"] = JsonArrayOrNull(v.Evidence);
  j["control_ports"] = JsonArrayOrNull(v.ControlPorts);
  if (v.Shape) j["shape"] = ToJson(*v.Shape);
  return j;
}

base::Json ToJson(const PortVerdict& v) {
  base::Json j = base::Json::object();
  j["port"] = v.Port;
  j["proto"] = v.Proto;
  // Omitted when empty, whereas proto is written even then.
  PutOmit(j, "dir", v.Dir);
  j["verdict"] = ToJson(v.Verdict);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, Shape& out) {
  base::JsonReader r(j, "Shape");
  r.Field("shaped", out.Shaped).Field("burst_mbps", out.BurstMbps).Field("steady_mbps", out.SteadyMbps);
  r.Field("knee_ms", out.KneeMs).Field("bucket_bytes", out.BucketBytes);
  r.Field("confidence", out.Confidence).Field("reason", out.Reason);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Verdict& out) {
  base::JsonReader r(j, "Verdict");
  r.Field("kind", out.Kind).Field("title", out.Title).Field("detail", out.Detail);
  r.Field("confidence", out.Confidence).Field("evidence", out.Evidence);
  r.Field("control_ports", out.ControlPorts).Field("shape", out.Shape);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, PortVerdict& out) {
  base::JsonReader r(j, "PortVerdict");
  r.Field("port", out.Port).Field("proto", out.Proto).Field("dir", out.Dir).Field("verdict", out.Verdict);
  return r.Done();
}

}  // namespace korvane::records
