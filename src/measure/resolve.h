#pragma once
// The one address a run measures: every test kind of a command (TCP, UDP,
// ping, trace, MTU) dials the address chosen here, so no two of them land on
// different families of the same node.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvane::measure {

// The addresses a host name or literal stands for, as text, in the system
// resolver's order (a literal stands for itself).
using AddressLookup =
    std::function<std::expected<std::vector<std::string>, base::Error>(const std::string& host)>;
// Whether this machine has a route towards an address literal.
using RouteCheck = std::function<bool(const std::string& address)>;

std::expected<std::vector<std::string>, base::Error> SystemLookup(const std::string& host);
bool HasRoute(const std::string& address);

// "measure: 没有解析到 IPv4 地址" / "measure: 没有解析到 IPv6 地址".
base::Error NoAddressOf(int family);

// The address to dial for `host`, and `host6`, a node's listed IPv6 address
// beside it (may be empty). `family` 4 or 6 takes only that family (host6
// first for 6); 0 takes host6 when this machine has a route to it, else the
// first address the lookup gives, which orders IPv6 first when a name has
// both and the machine can use it.
std::expected<std::string, base::Error> PickAddress(const std::string& host, const std::string& host6,
                                                    int family, const AddressLookup& lookup = SystemLookup,
                                                    const RouteCheck& routable = HasRoute);

}  // namespace korvane::measure
