// The receiving half of a UDP download: batches of datagrams through
// recvmmsg, only their headers copied (MSG_TRUNC still reports the full
// length), each stamped by the kernel on arrival for an honest jitter.
#include <linux/net_tstamp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "measure/progress.h"
#include "measure/result_fill.h"
#include "measure/throughput_udp.h"
#include "measure/udp_stats.h"

namespace korvane::measure {
namespace {

constexpr int kRecvBatch = 64;
constexpr size_t kHeadBytes = 64;  // the 24-byte header and some spare
constexpr base::Duration kReadGrace = std::chrono::seconds(3);
constexpr base::Duration kLateData = std::chrono::milliseconds(500);

class RecvBatch {
 public:
  explicit RecvBatch(int fd) : fd_(fd) {
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }

  // Up to kRecvBatch datagrams, or -1 with errno set.
  int Receive() {
    for (int i = 0; i < kRecvBatch; ++i) {
      iov_[i] = {.iov_base = heads_[i].data(), .iov_len = kHeadBytes};
      msgs_[i].msg_hdr = {};
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
      msgs_[i].msg_hdr.msg_control = ctrl_[i].data();
      msgs_[i].msg_hdr.msg_controllen = ctrl_[i].size();
    }
    return recvmmsg(fd_, msgs_.data(), kRecvBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  }

  std::span<const uint8_t> Head(int i) const {
    return std::span(heads_[i]).first(std::min<size_t>(msgs_[i].msg_len, kHeadBytes));
  }
  int64_t Length(int i) const { return msgs_[i].msg_len; }
  // The kernel's receive time in Unix nanoseconds, or `fallback`.
  int64_t Arrival(int i, int64_t fallback) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msgs_[i].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&msgs_[i].msg_hdr, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
      }
    }
    return fallback;
  }

 private:
  int fd_;
  std::array<std::array<uint8_t, kHeadBytes>, kRecvBatch> heads_{};
  std::array<std::array<uint8_t, CMSG_SPACE(sizeof(timespec))>, kRecvBatch> ctrl_{};
  std::array<iovec, kRecvBatch> iov_{};
  std::array<mmsghdr, kRecvBatch> msgs_{};
};

// Handles one received batch; false once the download is over.
bool account(RecvBatch& batch, int n, Buckets& buckets, Deadline start, base::Duration dur,
             UDPDownloadStats& stats) {
  const Deadline now = Clock::now();
  const int64_t wall = base::Time::Now().UnixNanos();
  for (int i = 0; i < n; ++i) {
    auto h = proto::ParseUDPHeader(batch.Head(i));
    if (!h) continue;
    if (h->Kind == proto::kKindEnd) {
      stats.End(h->Seq);
      return false;
    }
    if (h->Kind != proto::kKindData) continue;
    buckets.Add(now - start, batch.Length(i));
    stats.Data(h->Seq, batch.Length(i), static_cast<double>(batch.Arrival(i, wall) - h->SentNanos) / 1e6);
    if (now - start > dur + kLateData) return false;  // the end datagram was lost
  }
  return true;
}

}  // namespace

void udpDownload(Conn& conn, Buckets& buckets, Deadline start, const Options& opts, Result& r) {
  const Deadline deadline = start + opts.Dur + kReadGrace;
  RecvBatch batch(conn.Fd());
  UDPDownloadStats stats;
  for (;;) {
    const int n = batch.Receive();
    if (n <= 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !conn.Cancel().Wait(conn.Fd(), POLLIN, deadline)) break;
      continue;
    }
    if (!account(batch, n, buckets, start, opts.Dur, stats)) break;
  }
  const base::Duration elapsed = Clock::now() - start;
  r.Bytes = stats.Bytes();
  r.Mbps = mbps(r.Bytes, elapsed);
  r.Samples = toSamples(buckets.Snapshot(), elapsed);
  stats.Fill(r);
}

}  // namespace korvane::measure
