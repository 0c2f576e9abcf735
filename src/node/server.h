#pragma once
// The node server: listeners in range or capture mode, the connection sniffer
// with one service per protocol class, the native test service, the UDP flows
// and the single-test lease. One io_context per core, each run by one thread;
// one coroutine per connection, per UDP socket and per UDP download.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/error.h"
#include "base/format.h"
#include "node/classify.h"
#include "node/config.h"
#include "node/conntrack.h"
#include "node/cookie.h"
#include "node/group_slots.h"
#include "node/lease.h"
#include "node/proxy_gate.h"
#include "node/udp_flow.h"
#include "proto/frames.h"

namespace korvane::node {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using asio::ip::udp;

// Takes over a sniffed TCP connection: the stream, the bytes the sniffer read
// from it and the port the connection is attributed to.
using TCPService =
    std::function<asio::awaitable<void>(beast::tcp_stream stream, Sniffed first, uint16_t port)>;

inline constexpr size_t kPayloadSize = 1 << 20;
// The UDP service reads only frame headers (a Hello is the longest, 40 bytes).
inline constexpr size_t kUDPHeadBytes = 64;

struct captureState;

class Server {
 public:
  static std::expected<std::unique_ptr<Server>, base::Error> New(Config cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners and serves on this thread and one more per extra core
  // (each running its own io_context) until Close; fails only when the
  // listeners could not be set up.
  std::expected<void, base::Error> Run();
  // Stops the server; safe more than once and from any thread.
  void Close();

  // Read-outs for the heartbeat.
  std::string Ports() const;
  std::string Reserved() const;
  const node::Mode& Mode() const { return cfg_.Mode; }
  int SuggestedControl() const;
  node::QueueState QueueState() const;
  // For the metrics listener: the flow table's size and the open pass-through connections.
  size_t UDPFlows() const;
  int PassThroughOpen() const { return proxyGate_.Open(); }

  // Where signal handling and the heartbeat run beside the server.
  asio::io_context& IOContext() { return *ios_.front(); }
  const Config& Cfg() const { return cfg_; }
  std::span<const uint8_t> Payload() const { return payload_; }
  node::lease& Lease() { return lease_; }

  // Installs the service for one class of connections (web front, wrappers);
  // call before Run. A class without a service is closed after the sniff.
  void SetService(ConnClass cls, TCPService service);
  // Replaces capture mode's conntrack query; call before Run.
  void SetOrigPortLookup(OrigPortLookup lookup) { origPortLookup_ = std::move(lookup); }

  // The native test service over any stream whose lowest layer is a tcp_stream.
  template <class Stream>
  asio::awaitable<void> serveNative(Stream stream, Sniffed first, uint16_t port);
  // Copies an unrecognised connection to and from the local iperf3 server.
  asio::awaitable<void> proxyToIperf3(beast::tcp_stream client, Sniffed first);

  template <class... Args>
  void logf(const char* format, Args... args) const {
    cfg_.Logger(base::Sprintf(format, args...));
  }

 private:
  Server(Config cfg, std::vector<uint8_t> payload, AddressCookies cookies);

  // Gives a TCP test stream's place in its group back when it goes.
  class tcpStreamHold {
   public:
    tcpStreamHold(Server* srv, uint64_t id) : srv_(srv), id_(id) {}
    tcpStreamHold(const tcpStreamHold&) = delete;
    tcpStreamHold& operator=(const tcpStreamHold&) = delete;
    ~tcpStreamHold();

   private:
    Server* srv_;
    uint64_t id_;
  };

  std::expected<void, base::Error> startRange();
  std::expected<void, base::Error> startCapture();
  void startTCP(std::shared_ptr<tcp::acceptor> ln, uint16_t port);
  void startUDP(std::shared_ptr<udp::socket> sock, uint16_t port, bool capture);
  asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> ln, uint16_t port);
  asio::awaitable<void> serveTCP(tcp::socket sock, uint16_t port);
  asio::awaitable<void> udpLoop(std::shared_ptr<udp::socket> sock, uint16_t port, bool capture);
  std::optional<uint16_t> capturedPort(const std::shared_ptr<udp::socket>& sock, const UDPPeer& peer,
                                       const sockaddr_storage& dst, std::span<const uint8_t> head, size_t len,
                                       const std::shared_ptr<captureState>& st);
  asio::awaitable<void> resolveCaptured(std::shared_ptr<udp::socket> sock, UDPPeer peer, sockaddr_storage dst,
                                        std::array<uint8_t, kUDPHeadBytes> head, size_t len,
                                        std::shared_ptr<captureState> st);
  // Logs once when capture mode cannot read the original port of UDP tests.
  asio::awaitable<void> probeConntrack(uint16_t capturePort);
  void handleUDPPacket(udp::socket& sock, const UDPPeer& peer, uint16_t port, std::span<const uint8_t> head,
                       size_t len);
  // `len` is the Hello datagram's length.
  void startUDPFlow(udp::socket& sock, const UDPPeer& peer, uint16_t port, const proto::Hello& h, size_t len);
  void senderEnded(udpFlow& flow, uint64_t testID);
  asio::awaitable<void> udpSend(udp::socket sock, UDPPeer peer, proto::Hello h,
                                std::shared_ptr<udpFlow> flow);
  asio::awaitable<void> reapFlows();
  // Closes the listeners and UDP sockets that live on `io` (on its thread,
  // or once no thread runs it).
  void closeSockets(const asio::io_context* io);
  // Spawns a task whose failure is logged rather than lost.
  void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);
  // The io_context for a new socket, round robin.
  asio::io_context& nextIO();
  proto::Ack ack(uint8_t status, uint16_t port) const;
  // Takes a place for one more TCP test stream of group `id` (a
  // tcpStreamHold gives it back); false at the group's stream limit.
  bool takeTCPStream(uint64_t id);

  const Config cfg_;
  const std::vector<uint8_t> payload_;
  const AddressCookies cookies_;
  node::lease lease_;
  std::array<TCPService, kConnClasses> services_;
  OrigPortLookup origPortLookup_ = ConntrackOrigPort;
  proxyGate proxyGate_;
  std::atomic<bool> closed_{false};

  // Guards the listener lists, the flow table, the live download senders
  // and the TCP test streams.
  mutable std::mutex mu_;
  FlowTable flows_;
  groupSlots liveSenders_;
  groupSlots tcpStreams_;

  // Declared after everything a coroutine frame may touch, so that the
  // frames it still holds die first.
  // A socket lives on one of these for its whole life, so its events and its
  // coroutine stay on one thread instead of being handed between threads.
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::atomic<size_t> nextIO_{0};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::shared_ptr<tcp::acceptor>> tcpListeners_;
  std::vector<std::shared_ptr<udp::socket>> udpSockets_;
};

}  // namespace korvane::node
