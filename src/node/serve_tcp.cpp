// Handing each accepted TCP connection to the service of its first bytes.
#include "node/metrics.h"
#include "node/net_util.h"
#include "node/server.h"
#include "node/sniff.h"

namespace korvane::node {

asio::awaitable<void> Server::serveTCP(tcp::socket sock, uint16_t port) {
  if (cfg_.Reserved.Contains(port)) {
    if (cfg_.Metrics) cfg_.Metrics->Refused(Refusal::Reserved);
    co_return;
  }
  boost::system::error_code ec;
  const auto remote = sock.remote_endpoint(ec);
  beast::tcp_stream stream(std::move(sock));
  auto sniff = co_await sniffProtocol(stream, cfg_.Deadlines.Sniff);
  if (sniff.Err) {
    logf("sniff :%d from %s: read %d bytes: %s", port, endpointText(remote).c_str(),
         static_cast<int>(sniff.First.Len), ioErrorText(sniff.Err).c_str());
    co_return;
  }
  if (cfg_.Metrics) cfg_.Metrics->connections.At(sniff.Class).Add();
  const auto& service = services_[static_cast<size_t>(sniff.Class)];
  if (service) co_await service(std::move(stream), sniff.First, port);
}

}  // namespace korvane::node
