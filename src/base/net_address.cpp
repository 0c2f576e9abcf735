/*
 * Puts peer addresses into the forms that people and limits use, by parsing text with Boost.Asio
 * and passing text that is no address through unchanged.
 */
#include "base/net_address.h"

#include <algorithm>

namespace korvane::base {

namespace ip = boost::asio::ip;

ip::address Unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::string UnmappedText(std::string_view text) {
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(text), ec);
  if (ec || !a.is_v6() || !a.to_v6().is_v4_mapped()) return std::string(text);
  return Unmapped(a).to_string();
}

int AddressFamily(std::string_view text) {
  boost::system::error_code ec;
  // A failed parse yields a default address, harmless to unwrap, so checking the error afterwards
  // is enough.
  const ip::address a = Unmapped(ip::make_address(std::string(text), ec));
  if (ec) return 0;
  return a.is_v4() ? 4 : 6;
}

std::string LimitKey(std::string_view address) {
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(address), ec);
  if (ec || !a.is_v6()) return std::string(address);
  auto bytes = a.to_v6().to_bytes();
  // Zeroing bytes 8 to 15 of the 16 gives hosts in one /64 the same key.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace korvane::base
