#pragma once
// Small helpers shared by the node's socket code: the non-throwing completion
// token, address texts as the log lines show them, and I/O error texts.

#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/format.h"

namespace korvane::node {

namespace asio = boost::asio;

// Races and loops must see a failure at once, not as an exception.
inline constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// "host:port", an IPv6 host in brackets; IPv4-mapped IPv6 shown as IPv4.
inline std::string hostPortText(const asio::ip::address& a, int port) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return hostPortText(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()), port);
  }
  if (a.is_v6()) return base::Sprintf("[%s]:%d", a.to_string().c_str(), port);
  return base::Sprintf("%s:%d", a.to_string().c_str(), port);
}

template <class Endpoint>
std::string endpointText(const Endpoint& ep) {
  return hostPortText(ep.address(), ep.port());
}

// The bind text and port joined by ":"; an IPv6 literal goes in brackets.
inline std::string listenAddress(std::string_view bind, int port) {
  const std::string host(bind);
  if (host.find(':') != std::string::npos) return base::Sprintf("[%s]:%d", host.c_str(), port);
  return base::Sprintf("%s:%d", host.c_str(), port);
}

// The texts a reader of the log knows: "i/o timeout", "EOF", else the system's.
std::string ioErrorText(const boost::system::error_code& ec);

}  // namespace korvane::node
