#include "measure/resolve.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/net_address.h"

namespace korvane::measure {
namespace {

// An address as people write it: IPv4-mapped as IPv4, a link-local one with its zone.
std::string addressText(const sockaddr* sa) {
  std::array<char, INET6_ADDRSTRLEN + IF_NAMESIZE + 1> buf{};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf.data(), buf.size());
    return buf.data();
  }
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &a6->sin6_addr, buf.data(), buf.size());
  std::string text = base::UnmappedText(buf.data());
  std::array<char, IF_NAMESIZE> zone{};
  if (a6->sin6_scope_id != 0 && if_indextoname(a6->sin6_scope_id, zone.data()) != nullptr)
    text += std::string("%") + zone.data();
  return text;
}

}  // namespace

base::Error NoAddressOf(int family) {
  return base::Error(family == 6 ? "measure: 没有解析到 IPv6 地址" : "measure: 没有解析到 IPv4 地址");
}

std::expected<std::vector<std::string>, base::Error> SystemLookup(const std::string& host) {
  if (base::AddressFamily(host) != 0) return std::vector<std::string>{host};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0)
    return std::unexpected(base::Error("lookup " + host + ": " + gai_strerror(rc)));
  std::vector<std::string> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::string text = addressText(ai->ai_addr);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  freeaddrinfo(list);
  return out;
}

// What the system resolver does to sort a name's addresses: a destination
// without a route (the connect of a UDP socket fails) is unusable.
bool HasRoute(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(address.c_str(), "9", &hints, &list) != 0) return false;
  const int fd = socket(list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && connect(fd, list->ai_addr, list->ai_addrlen) == 0;
  if (fd >= 0) close(fd);
  freeaddrinfo(list);
  return ok;
}

std::expected<std::string, base::Error> PickAddress(const std::string& host, const std::string& host6,
                                                    int family, const AddressLookup& lookup,
                                                    const RouteCheck& routable) {
  const bool haveHost6 = base::AddressFamily(host6) == 6;
  if (haveHost6 && (family == 6 || (family == 0 && routable(host6)))) return host6;
  auto found = lookup(host);
  if (!found) {
    // A listed IPv6 address still serves when the name behind host does not resolve.
    if (haveHost6 && family != 4) return host6;
    return std::unexpected(found.error());
  }
  for (const std::string& a : *found) {
    if (family == 0 || base::AddressFamily(a) == family) return a;
  }
  if (family == 0 && haveHost6) return host6;
  if (family == 0) return std::unexpected(base::Error("measure: 没有解析到 " + host + " 的地址"));
  return std::unexpected(NoAddressOf(family));
}

}  // namespace korvane::measure
