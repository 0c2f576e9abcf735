#include "base/listen_tcp.h"

#include <boost/asio/ip/v6_only.hpp>

namespace korvane::base {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<void, Error> ListenTCP(tcp::acceptor& acceptor, const std::string& addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return std::unexpected(Error("listen tcp " + addr + ": missing port in address"));
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  tcp::resolver resolver(acceptor.get_executor());
  const auto results = resolver.resolve(host.empty() ? "::" : host, addr.substr(colon + 1),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    return std::unexpected(Error("listen tcp " + addr + ": " + (ec ? ec.message() : "no address")));
  const tcp::endpoint ep = results.begin()->endpoint();
  if (acceptor.open(ep.protocol(), ec); !ec) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ep.address().is_v6() && host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    ec.clear();
    if (acceptor.bind(ep, ec); !ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return std::unexpected(Error("listen tcp " + addr + ": " + ec.message()));
  return {};
}

}  // namespace korvane::base
