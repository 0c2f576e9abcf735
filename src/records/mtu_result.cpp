/*
 * Maps a path-MTU outcome to a JSON object and back, with the same key names on both sides.
 */
#include "records/mtu_result.h"

#include "records/records_json.h"

namespace korvane::records {

base::Json ToJson(const MTUResult& m) {
  base::Json j = base::Json::object();
  // Written even at zero, like probes, so a reader can tell "none measured" from a missing key.
  j["path_mtu"] = m.PathMTU;
  PutOmit(j, "local_mtu", m.LocalMTU);
  j["probes"] = m.Probes;
  PutOmit(j, "unsupported", m.Unsupported);
  PutOmit(j, "error", m.Err);
  PutOmit(j, "family", m.Family);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, MTUResult& out) {
  base::JsonReader r(j, "MTUResult");
  r.Field("path_mtu", out.PathMTU).Field("local_mtu", out.LocalMTU).Field("probes", out.Probes);
  r.Field("unsupported", out.Unsupported).Field("error", out.Err).Field("family", out.Family);
  return r.Done();
}

}  // namespace korvane::records
