/*
 * Turns a host and port into one ready-to-use socket address: the resolver picks the address, and
 * getaddrinfo, held to numeric input, only converts that text into a sockaddr.
 */
#include "path/ip_target.h"

#include <netdb.h>

#include <cstring>

#include "base/net_address.h"
#include "measure/resolve.h"

namespace korvane::path {

std::expected<IPTarget, base::Error> ResolveTarget(const std::string& host, int port) {
  auto picked = measure::PickAddress(host, "", 0);
  if (!picked) return std::unexpected(picked.error());
  IPTarget t;
  // IPv4 is sent as IPv4, however the address was written.
  t.Text = base::UnmappedText(*picked);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (const int rc = getaddrinfo(t.Text.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0)
    return std::unexpected(base::Error("lookup " + t.Text + ": " + gai_strerror(rc)));
  // Copied out before the list is freed; sockaddr_storage has room for either family.
  std::memcpy(&t.Addr, list->ai_addr, list->ai_addrlen);
  t.Len = list->ai_addrlen;
  t.Family = list->ai_family == AF_INET6 ? 6 : 4;
  freeaddrinfo(list);
  return t;
}

}  // namespace korvane::path
