#include "node/server.h"

#include <malloc.h>
#include <sys/prctl.h>

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/cores.h"
#include "base/random.h"
#include "base/time.h"
#include "node/net_util.h"
#include "node/reactor_reserve.h"
#include "node/wrap.h"

namespace korvane::node {
namespace {

constexpr auto kTrimEvery = std::chrono::seconds(10);

// Floods of connections come and go; what they freed goes back to the system
// every kTrimEvery instead of staying with the allocator.
asio::awaitable<void> trimMemory(const std::atomic<bool>& closed) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!closed) {
    timer.expires_after(kTrimEvery);
    auto [ec] = co_await timer.async_wait(use_nothrow);
    if (ec) co_return;
    malloc_trim(0);
  }
}

}  // namespace

std::expected<std::unique_ptr<Server>, base::Error> Server::New(Config cfg) {
  auto checked = WithDefaults(std::move(cfg));
  if (!checked) return std::unexpected(checked.error());
  std::vector<uint8_t> payload(kPayloadSize);
  if (auto ok = base::RandomBytes(payload); !ok) return std::unexpected(ok.error());
  auto cookies = AddressCookies::New(base::SystemRandom());
  if (!cookies) return std::unexpected(cookies.error());
  return std::unique_ptr<Server>(new Server(std::move(*checked), std::move(payload), std::move(*cookies)));
}

Server::Server(Config cfg, std::vector<uint8_t> payload, AddressCookies cookies)
    : cfg_(std::move(cfg)),
      payload_(std::move(payload)),
      cookies_(std::move(cookies)),
      proxyGate_(cfg_.Iperf3MaxConns) {
  // Threads beyond the cores the node may run on only take turns on them.
  const unsigned cores = base::UsableCores();
  for (unsigned i = 0; i < cores; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
  services_[static_cast<size_t>(ConnClass::Native)] = [this](beast::tcp_stream s, Sniffed first,
                                                             uint16_t port) {
    return serveNative(std::move(s), first, port);
  };
  services_[static_cast<size_t>(ConnClass::Unknown)] = [this](beast::tcp_stream s, Sniffed first, uint16_t) {
    return proxyToIperf3(std::move(s), first);
  };
  InstallWebFront(*this);
}

Server::~Server() { Close(); }

// Writes the slot without a lock, while serveTCP reads it on the context threads once Run has
// started.
void Server::SetService(ConnClass cls, TCPService service) {
  services_[static_cast<size_t>(cls)] = std::move(service);
}

std::expected<void, base::Error> Server::Run() {
  if (closed_) return {};
  work_.clear();
  for (const auto& io : ios_) {
    // The guard keeps run() from returning on a context that has no pending work yet.
    work_.push_back(asio::make_work_guard(*io));
    ReserveReactorRecords(*io, ReactorRecordsPerContext(ios_.size()));
  }
  auto started = cfg_.Mode == kModeCapture ? startCapture() : startRange();
  if (!started) {
    Close();
    // Close has only posted its handlers and no thread will run them here, so listeners already
    // opened are closed directly.
    closeSockets(nullptr);
    return started;
  }
  spawn(ios_.front()->get_executor(), reapFlows());
  spawn(ios_.front()->get_executor(), trimMemory(closed_));

  const auto runOne = [](asio::io_context& io) {
    // Pacing sleeps on these threads; the default 50 µs slack would blur it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    io.run();
  };
  {
    // The jthreads join at the end of this block, so the code after it runs alone.
    std::vector<std::jthread> extra;
    for (size_t i = 1; i < ios_.size(); ++i) extra.emplace_back(runOne, std::ref(*ios_[i]));
    runOne(*ios_.front());
  }
  // No thread runs the contexts now: whatever a context stopped before its
  // closing handler ran (a Close racing the start) is closed here.
  work_.clear();
  closeSockets(nullptr);
  return {};
}

void Server::Close() {
  // The exchange lets just one caller post the shutdown, even when several threads call at once.
  if (closed_.exchange(true)) return;
  // Each context closes its own sockets on its own thread, then stops: the
  // closes run before the stop, and no socket is touched by two threads.
  for (const auto& io : ios_) {
    asio::io_context* ctx = io.get();
    asio::post(*ctx, [this, ctx] {
      closeSockets(ctx);
      ctx->stop();
    });
  }
}

void Server::closeSockets(const asio::io_context* io) {
  // A null `io` selects every socket; otherwise a socket matches when its executor belongs to that
  // context.
  const auto onIt = [io](const auto& sock) {
    return io == nullptr ||
           &asio::query(sock->get_executor(), asio::execution::context_as<asio::execution_context&>) == io;
  };
  std::lock_guard lock(mu_);
  // The overloads taking an error code do not throw, so one failed close leaves the loops running.
  boost::system::error_code ec;
  for (const auto& ln : tcpListeners_) {
    if (onIt(ln)) ln->close(ec);
  }
  for (const auto& sock : udpSockets_) {
    if (onIt(sock)) sock->close(ec);
  }
}

// With four contexts, successive calls give 0, 1, 2, 3, then 0 again.
asio::io_context& Server::nextIO() {
  return *ios_[nextIO_.fetch_add(1, std::memory_order_relaxed) % ios_.size()];
}

std::string Server::Ports() const {
  if (cfg_.Mode == kModeCapture) return "1-65535 (capture, reserved: " + cfg_.Reserved.String() + ")";
  return cfg_.Ports.String();
}

std::string Server::Reserved() const { return cfg_.Reserved.String(); }

// Tries the preferred ports in order, skipping reserved ones; capture mode accepts the first left,
// range mode only one it listens on. Otherwise the first unreserved configured port is used: ports
// 9000-9010 with 9000 reserved give 9001. The result is 0 when nothing is left.
int Server::SuggestedControl() const {
  for (int candidate : {443, 8443, 8080, 3389, 5201}) {
    if (cfg_.Reserved.Contains(candidate)) continue;
    if (cfg_.Mode == kModeCapture || cfg_.Ports.Contains(candidate)) return candidate;
  }
  const auto left = cfg_.Ports.Without(cfg_.Reserved);
  return left.Empty() ? 0 : left.List.front();
}

node::QueueState Server::QueueState() const {
  // One reading supplies both fields, so they describe the same moment.
  const auto s = lease_.state();
  return {s.Busy, s.Waiting};
}

size_t Server::UDPFlows() const {
  std::lock_guard lock(mu_);
  return flows_.size();
}

proto::Ack Server::ack(uint8_t status, uint16_t port) const {
  return proto::Ack{status, port, cfg_.NodeID, base::Time::Now().UnixNanos()};
}

bool Server::takeTCPStream(uint64_t id) {
  std::lock_guard lock(mu_);
  return tcpStreams_.Take(id, cfg_.MaxStreams);
}

Server::tcpStreamHold::~tcpStreamHold() {
  std::lock_guard lock(srv_->mu_);
  srv_->tcpStreams_.Release(id_);
}

void Server::spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  // The completion handler receives what the coroutine threw; rethrowing it is the way to reach
  // its text.
  asio::co_spawn(ex, std::move(task), [this](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logf("node: task failed: %s", x.what());
    }
  });
}

}  // namespace korvane::node
