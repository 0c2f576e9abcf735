#pragma once
// Peer addresses as people know them: a dual-stack socket reports an IPv4
// peer as ::ffff:a.b.c.d, a form no user, node directory or log reader expects.

#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace korvane::base {

// The IPv4 address inside an IPv4-mapped IPv6 address; any other address as it is.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& a);
// The same for an address written as text; text that is no address comes back unchanged.
std::string UnmappedText(std::string_view text);
// The family of an address literal: 4 for IPv4 (an IPv4-mapped IPv6 address
// included), 6 for IPv6, 0 for text that is no address (a host name).
int AddressFamily(std::string_view text);
// What limits count a peer by: an IPv6 address by its /64 ("2001:db8:1:2::/64"),
// since one subscriber holds a whole /64 and picks any address in it; any other
// text (an IPv4 address, or no address at all) as it is.
std::string LimitKey(std::string_view address);

}  // namespace korvane::base
