/*
 * Turns a ping summary into one line of text for the user and into JSON and back. The text depends
 * on the order of its tests, each of which assumes that the earlier ones did not apply.
 */
#include "records/ping_result.h"

#include "base/format.h"
#include "records/records_json.h"

namespace korvane::records {

std::string PingResult::Explain() const {
  if (Unsupported) return "本机无法发送 ICMP（权限或平台限制），未做 ping";
  // Nothing sent is no "no response": it says why it did not run.
  if (Sent == 0) return Err.empty() ? "未发送" : "未做 ping：" + Err;
  // Tested before the loss figure, so that total silence gets this milder reading instead of a
  // plain loss percentage.
  if (Recv == 0) return "ICMP 全部无响应：可能被路径或安全组过滤，不代表主机不在线";
  // Sent 10, Recv 9 and LossPct 10 print "9/10 回包，丢包 10%"; the average time appears only when
  // LossPct is not above zero.
  if (LossPct > 0) return base::Sprintf("%d/%d 回包，丢包 %.0f%%", Recv, Sent, LossPct);
  return base::Sprintf("%d/%d 回包，平均 %.1f ms", Recv, Sent, AvgMs);
}

base::Json ToJson(const PingResult& p) {
  base::Json j = base::Json::object();
  j["sent"] = p.Sent;
  j["recv"] = p.Recv;
  j["loss_pct"] = base::JsonNumber(p.LossPct);
  j["min_ms"] = base::JsonNumber(p.MinMs);
  j["avg_ms"] = base::JsonNumber(p.AvgMs);
  j["max_ms"] = base::JsonNumber(p.MaxMs);
  j["mdev_ms"] = base::JsonNumber(p.MdevMs);
  PutOmit(j, "unsupported", p.Unsupported);
  PutOmit(j, "error", p.Err);
  PutOmit(j, "family", p.Family);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, PingResult& out) {
  base::JsonReader r(j, "PingResult");
  r.Field("sent", out.Sent).Field("recv", out.Recv).Field("loss_pct", out.LossPct);
  r.Field("min_ms", out.MinMs).Field("avg_ms", out.AvgMs).Field("max_ms", out.MaxMs);
  r.Field("mdev_ms", out.MdevMs).Field("unsupported", out.Unsupported).Field("error", out.Err);
  r.Field("family", out.Family);
  return r.Done();
}

}  // namespace korvane::records
