/*
 * Converts a report and its parts to and from the JSON that is stored and exchanged. ToJson for a
 * Report builds the document key by key and hands each nested part to that part's own ToJson; the
 * Decode functions read the same keys back through a JsonReader. The two sides are tied together
 * only by the key strings, so a field that is added or renamed on one side must be changed on the
 * other too, or its value is lost in a round trip.
 */
#include "records/records_json.h"
#include "report/report.h"

namespace korvane::report {

using records::PutOmit;

base::Json ToJson(const ClientInfo& c) { return {{"version", c.Version}, {"os", c.OS}, {"arch", c.Arch}}; }

base::Json ToJson(const NodeInfo& n) {
  // The ID is written even when it is an empty string, so this object has at least one key.
  base::Json j = {{"id", n.ID}};
  PutOmit(j, "name", n.Name);
  PutOmit(j, "region", n.Region);
  PutOmit(j, "host", n.Host);
  PutOmit(j, "mode", n.Mode);
  return j;
}

base::Json ToJson(const EgressInfo& e) {
  // Starts as an explicit object because a default Json is null: an egress with nothing known
  // should still come out as {}.
  base::Json j = base::Json::object();
  PutOmit(j, "ip", e.IP);
  PutOmit(j, "asn", e.ASN);
  PutOmit(j, "isp", e.ISP);
  return j;
}

base::Json ToJson(const Method& m) {
  base::Json j = {{"timing", m.Timing},      {"duration_ms", m.DurationMs}, {"streams", m.Streams},
                  {"bucket_ms", m.BucketMs}, {"rate_limit", m.RateLimit},   {"control_ports", m.ControlPorts},
                  {"clock", m.Clock}};
  PutOmit(j, "notes", m.Notes);
  return j;
}

base::Json ToJson(const Limitation& l) {
  base::Json j = {{"capability", l.Capability}, {"reason", l.Reason}};
  PutOmit(j, "soon", l.Soon);
  return j;
}

base::Json ToJson(const FamilyRun& f) {
  base::Json j = {{"family", f.Family}, {"ip", f.IP}};
  // The key is left out when no ping was measured, whereas the verdict below is written for every
  // family.
  if (f.Ping) j["ping"] = ToJson(*f.Ping);
  j["verdict"] = ToJson(f.Verdict);
  return j;
}

base::Json ToJson(const Report& r) {
  base::Json j = base::Json::object();
  j["schema"] = r.Schema;
  j["id"] = r.ID;
  j["created_at"] = base::JsonTime(r.CreatedAt);
  j["source"] = r.Source;
  j["title"] = r.Title;
  j["client"] = ToJson(r.Client);
  j["node"] = ToJson(r.Node);
  j["egress"] = ToJson(r.Egress);
  if (r.Ping) j["ping"] = ToJson(*r.Ping);
  if (r.Trace) j["trace"] = ToJson(*r.Trace);
  if (!r.Walks.empty()) j["walks"] = records::JsonArray(r.Walks);
  if (r.MTU) j["mtu"] = ToJson(*r.MTU);
  // The key is present in all cases: unset gives null, an empty list gives [], and Decode relies
  // on that difference. nullptr is wrapped in a Json so that both branches of the conditional have
  // a common type.
  j["tests"] = r.Tests ? records::JsonArray(*r.Tests) : base::Json(nullptr);
  if (!r.Families.empty()) j["families"] = records::JsonArray(r.Families);
  j["verdict"] = ToJson(r.Verdict);
  j["method"] = ToJson(r.Method);
  j["public"] = r.Public;
  // The owner, secret and publish key go into the output if the report holds them, so JSON meant
  // for other readers has to be made from Report::Shareable().
  PutOmit(j, "owner", r.Owner);
  PutOmit(j, "secret", r.Secret);
  PutOmit(j, "publish_key", r.PublishKey);
  if (!r.Untested.empty()) j["untested"] = records::JsonArray(r.Untested);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, ClientInfo& out) {
  base::JsonReader r(j, "ClientInfo");
  r.Field("version", out.Version).Field("os", out.OS).Field("arch", out.Arch);
  // Field calls are chained without a check, here and in the functions below; Done gives the
  // result for all of them. On an error `out` may be partly filled and should be dropped.
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, NodeInfo& out) {
  base::JsonReader r(j, "NodeInfo");
  r.Field("id", out.ID).Field("name", out.Name).Field("region", out.Region);
  r.Field("host", out.Host).Field("mode", out.Mode);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, EgressInfo& out) {
  base::JsonReader r(j, "EgressInfo");
  r.Field("ip", out.IP).Field("asn", out.ASN).Field("isp", out.ISP);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Method& out) {
  base::JsonReader r(j, "Method");
  r.Field("timing", out.Timing).Field("duration_ms", out.DurationMs).Field("streams", out.Streams);
  r.Field("bucket_ms", out.BucketMs).Field("rate_limit", out.RateLimit);
  // control_ports is one joined string here, unlike the field ControlPorts of a Verdict, which is
  // a list of numbers.
  r.Field("control_ports", out.ControlPorts).Field("clock", out.Clock).Field("notes", out.Notes);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Limitation& out) {
  base::JsonReader r(j, "Limitation");
  r.Field("capability", out.Capability).Field("reason", out.Reason).Field("soon", out.Soon);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, FamilyRun& out) {
  base::JsonReader r(j, "FamilyRun");
  r.Field("family", out.Family).Field("ip", out.IP).Field("ping", out.Ping).Field("verdict", out.Verdict);
  return r.Done();
}

std::expected<void, base::Error> Decode(const base::Json& j, Report& out) {
  base::JsonReader r(j, "Report");
  r.Field("schema", out.Schema).Field("id", out.ID).Field("created_at", out.CreatedAt);
  r.Field("source", out.Source).Field("title", out.Title).Field("client", out.Client);
  r.Field("node", out.Node).Field("egress", out.Egress).Field("ping", out.Ping);
  r.Field("trace", out.Trace).Field("walks", out.Walks).Field("mtu", out.MTU);
  // Read through a plain list so that [] (kept) and null (unset) stay apart.
  std::vector<records::Result> tests;
  r.Field("tests", tests);
  // Only a real array sets Tests. With null or a missing key `out.Tests` is left as it was, which
  // is unset for a fresh Report, while [] gives a list that is set but empty.
  if (auto it = j.find("tests"); it != j.end() && it->is_array()) out.Tests = std::move(tests);
  r.Field("families", out.Families);
  r.Field("verdict", out.Verdict).Field("method", out.Method).Field("public", out.Public);
  r.Field("owner", out.Owner).Field("secret", out.Secret).Field("publish_key", out.PublishKey);
  r.Field("untested", out.Untested);
  return r.Done();
}

}  // namespace korvane::report
