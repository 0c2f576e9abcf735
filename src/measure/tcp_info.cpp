#include "measure/tcp_info.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace korvane::measure {

// The classic part of struct tcp_info, up to tcpi_total_retrans, is what is read.
static_assert(offsetof(tcp_info, tcpi_snd_mss) == 16);
static_assert(offsetof(tcp_info, tcpi_rtt) == 68);
static_assert(offsetof(tcp_info, tcpi_snd_cwnd) == 80);
static_assert(offsetof(tcp_info, tcpi_total_retrans) == 100);
// tcpi_total_retrans starts at byte 100 and takes 4, hence 104; a kernel that fills less has not
// supplied it.
inline constexpr socklen_t kClassicTCPInfo = 104;

std::optional<records::TCPStat> readTCPStat(int fd) {
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < kClassicTCPInfo) return std::nullopt;
  records::TCPStat s;
  s.RTTMs = info.tcpi_rtt / 1000.0;
  s.Retrans = info.tcpi_total_retrans;
  s.Cwnd = info.tcpi_snd_cwnd;
  s.MSS = info.tcpi_snd_mss;
  if (!s.plausible()) return std::nullopt;
  return s;
}

std::optional<records::TCPStat> tcpStat(const Conn& conn) {
  if (!conn.PlainTCP()) return std::nullopt;
  return readTCPStat(conn.Fd());
}

void merge(records::TCPStat& s, const records::TCPStat& o) {
  s.Streams += 1;
  s.Retrans += o.Retrans;
  s.BytesOut += o.BytesOut;
  s.MSS = std::max(s.MSS, o.MSS);
  s.CwndBytes = std::max(s.CwndBytes, o.CwndBytes);
  s.RTTMs = std::max(s.RTTMs, o.RTTMs);
  if (s.Cwnd == 0 || (o.Cwnd != 0 && o.Cwnd < s.Cwnd)) s.Cwnd = o.Cwnd;
  if (s.MinRTTMs == 0 || (o.MinRTTMs > 0 && o.MinRTTMs < s.MinRTTMs)) s.MinRTTMs = o.MinRTTMs;
}

}  // namespace korvane::measure
