#pragma once
// The web front's TLS settings: the certificate taken from the CertBox at each
// handshake, TLS 1.2 or later, application protocols "http/1.1" and "korvane".

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "node/cert_box.h"

namespace korvane::node {

using TLSStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

inline constexpr std::string_view kALPNHTTP = "http/1.1";
inline constexpr std::string_view kALPNNative = "korvane";

// The server context; `box` may be null (HTTPS off) and must outlive it.
std::shared_ptr<boost::asio::ssl::context> NewWebTLS(const CertBox* box);

// The protocol the node agrees to from a client's ALPN list (wire format: one
// length byte before each name): the first of the node's own that the client
// offers, or nothing.
std::optional<std::string_view> selectALPN(std::span<const unsigned char> offered);

// The protocol agreed on a finished handshake, empty when none.
std::string agreedALPN(TLSStream& stream);

}  // namespace korvane::node
