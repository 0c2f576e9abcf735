/*
 * Reads the kernel's TCP counters for the user and converts them to JSON and back. Line lists the
 * figures and Note draws one conclusion from them; both take the retransmission share from the
 * same helper, so they cannot disagree on it. A zero counter generally means "unknown" and drops
 * its part of the text.
 */
#include "records/tcp_stat.h"

#include "base/format.h"
#include "records/human_bytes.h"
#include "records/records_json.h"

namespace korvane::records {
namespace {

// Whole packets sent, 0 when unknown.
uint64_t packetsSent(const TCPStat& s) { return s.MSS == 0 ? 0 : s.BytesOut / s.MSS; }

// Retransmissions as a percentage of the packets sent; 0 when the packet count is unknown.
double retransPct(const TCPStat& s) {
  // An estimate from bytes and segment size: 1460000 bytes at MSS 1460 are 1000 packets, so 7
  // retransmissions are 0.70%.
  const uint64_t packets = packetsSent(s);
  return packets == 0 ? 0 : static_cast<double>(s.Retrans) * 100 / static_cast<double>(packets);
}

std::string windowPiece(const TCPStat& s) {
  // A window given in bytes wins over one in segments, as it needs no MSS to be shown.
  if (s.CwndBytes != 0) return base::Sprintf("　拥塞窗口 %s", HumanBytes(s.CwndBytes).c_str());
  if (s.Cwnd == 0) return "";
  if (s.MSS == 0) return base::Sprintf("　拥塞窗口 %u 包", s.Cwnd);
  // 64-bit product: segments times MSS can exceed 32 bits.
  const int64_t bytes = static_cast<int64_t>(s.Cwnd) * static_cast<int64_t>(s.MSS);
  // 100 segments of 1460 bytes are 146000 bytes, shown as 142.6 KB.
  return base::Sprintf("　拥塞窗口 %u 包 ≈ %s", s.Cwnd, HumanBytes(bytes).c_str());
}

}  // namespace

std::string TCPStat::Line() const {
  std::string out = base::Sprintf("内核计数：重传 %u", Retrans);
  if (packetsSent(*this) != 0) out += base::Sprintf("（约 %.2f%% 的包）", retransPct(*this));
  out += windowPiece(*this);
  if (RTTMs > 0) {
    out += base::Sprintf("　RTT %.1f ms", RTTMs);
    // Differences of up to 1 ms are not shown as queueing.
    if (MinRTTMs > 0 && RTTMs - MinRTTMs > 1)
      out += base::Sprintf("（最小 %.1f，排队 +%.1f）", MinRTTMs, RTTMs - MinRTTMs);
  }
  return out;
}

std::string TCPStat::Note() const {
  const double r = retransPct(*this);
  // Both the ratio and the gap must be large: 5 to 20 ms is fourfold but only 15 ms more, so it
  // does not count, while 20 to 100 ms does.
  const bool queueing = RTTMs > 0 && MinRTTMs > 0 && RTTMs > 3 * MinRTTMs && RTTMs - MinRTTMs > 30;
  // Loss is tested first, so it wins when queueing shows as well.
  if (r > 0.5)
    return base::Sprintf("是丢包：上行重传约 %.1f%%，窗口反复被打回 —— 该查线路质量，加带宽没用", r);
  if (queueing) return "不是丢包，是排队：往返时间在满载时涨了好几倍 —— 路径上有设备在缓冲，高峰时延迟会炸开";
  if (Retrans > 0) return "基本不是丢包：只有少量重传，属正常范围 —— 慢的话更可能是限速";
  return "不是丢包：整段上行零重传 —— 速度上不去就是被限速，或者带宽本来就这么大，该找运营商";
}

bool TCPStat::plausible() const {
  // An MSS of 0 passes as unknown; a NaN RTT fails, because its comparisons are false.
  return RTTMs >= 0 && RTTMs < 60000 && Retrans < 10'000'000 && (MSS == 0 || (MSS >= 128 && MSS <= 65535));
}

base::Json ToJson(const TCPStat& s) {
  base::Json j = base::Json::object();
  PutOmit(j, "rtt_ms", s.RTTMs);
  PutOmit(j, "min_rtt_ms", s.MinRTTMs);
  PutOmit(j, "retrans", s.Retrans);
  PutOmit(j, "cwnd", s.Cwnd);
  PutOmit(j, "cwnd_bytes", s.CwndBytes);
  PutOmit(j, "mss", s.MSS);
  PutOmit(j, "bytes_out", s.BytesOut);
  PutOmit(j, "streams", s.Streams);
  return j;
}

std::expected<void, base::Error> Decode(const base::Json& j, TCPStat& out) {
  base::JsonReader r(j, "TCPStat");
  r.Field("rtt_ms", out.RTTMs).Field("min_rtt_ms", out.MinRTTMs).Field("retrans", out.Retrans);
  r.Field("cwnd", out.Cwnd).Field("cwnd_bytes", out.CwndBytes).Field("mss", out.MSS);
  r.Field("bytes_out", out.BytesOut).Field("streams", out.Streams);
  return r.Done();
}

}  // namespace korvane::records
