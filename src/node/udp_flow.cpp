#include "node/udp_flow.h"

#include <netinet/in.h>

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "node/net_util.h"

namespace korvane::node {

FlowKey FlowKey::Of(const UDPPeer& peer, uint16_t port) {
  FlowKey k;
  // Bytes past the copied length stay zero, so keys compare equal over the whole array.
  std::memcpy(k.Addr.data(), &peer.Addr, std::min<size_t>(peer.Len, sizeof(peer.Addr)));
  k.Port = port;
  return k;
}

size_t FlowKeyHash::operator()(const FlowKey& k) const {
  // FNV-1a over the address bytes that can differ (family, port, address).
  uint64_t h = 1469598103934665603ULL ^ k.Port;
  for (size_t i = 0; i < sizeof(sockaddr_in6); ++i) h = (h ^ k.Addr[i]) * 1099511628211ULL;
  return h;
}

std::string FlowKeyText(const UDPPeer& peer, uint16_t port) {
  namespace ip = boost::asio::ip;
  std::string host = "?";
  if (peer.Addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer.Addr);
    host = hostPortText(ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
  } else if (peer.Addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer.Addr);
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &a.sin6_addr, b.size());
    host = hostPortText(ip::address_v6(b), ntohs(a.sin6_port));
  }
  return base::Sprintf("%s|%d", host.c_str(), port);
}

size_t wireOverhead(const UDPPeer& peer) {
  constexpr size_t kUDP = 8, kIPv4 = 20, kIPv6 = 40;
  if (peer.Addr.ss_family != AF_INET6) return kIPv4 + kUDP;
  const auto& a = reinterpret_cast<const sockaddr_in6&>(peer.Addr);
  return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr) ? kIPv4 + kUDP : kIPv6 + kUDP;
}

std::optional<summaryReply> udpFlow::Record(const proto::UDPHeader& h, size_t len, size_t overhead,
                                            FlowClock::time_point now) {
  std::lock_guard lock(mu);
  lastSeen = now;
  budget.Receive(len + overhead);
  if (h.Kind == proto::kKindData) {
    ++packets;
    bytes += len;
    if (h.Seq > highestSeq) highestSeq = h.Seq;
    return std::nullopt;
  }
  if (h.Kind != proto::kKindEnd || done) return std::nullopt;
  done = true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  summaryReply reply{proto::Summary{bytes, packets, highestSeq, static_cast<uint32_t>(ms)}};
  const size_t wire = proto::kUDPHeaderSize + proto::kSummarySize + overhead;
  while (reply.Copies < kSummaryCopies && budget.Spend(wire)) ++reply.Copies;
  return reply;
}

bool storeFlow(FlowTable& table, const FlowKey& key, std::shared_ptr<udpFlow> flow) {
  if (auto it = table.find(key); it != table.end()) {
    // The old flow's sender may still hold it after the table lets go, so it is marked first.
    it->second->replaced.store(true, std::memory_order_relaxed);
    it->second = std::move(flow);
    return true;
  }
  if (table.size() >= kMaxFlows) return false;
  table.emplace(key, std::move(flow));
  return true;
}

size_t reapStale(FlowTable& table, FlowClock::time_point now, FlowClock::duration idle) {
  return std::erase_if(table, [&](const auto& entry) {
    if (entry.second->sending.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(entry.second->mu);
    return now - entry.second->lastSeen > idle;
  });
}

}  // namespace korvane::node
