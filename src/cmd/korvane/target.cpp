/*
 * Turns the --to text into the target a run dials. resolveNode checks the options, decides whether
 * the text is a host or a node ID, builds the target directly or through the center's list, and
 * passes it to dialAddress, which settles on one address. Errors travel back as values, and the
 * first one ends the chain.
 */
#include "cmd/korvane/target.h"

#include <arpa/inet.h>

#include "base/format.h"
#include "base/net_address.h"
#include "base/quote.h"
#include "directory/nodes.h"
#include "records/port_list.h"

namespace korvane::cli {

bool looksLikeHost(std::string_view text) {
  // One dot is enough to count as a host, so a node ID that contains a dot is never looked up at
  // the center.
  if (text == "localhost" || text.find('.') != std::string_view::npos) return true;
  // An IPv6 address may carry a zone ("fe80::1%eth0"); the address part decides.
  const std::string addr(text.substr(0, text.find('%')));
  // Sixteen bytes hold an IPv6 address, the larger of the two; only the return value of the parse
  // is used.
  unsigned char buf[16];
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1 || inet_pton(AF_INET, addr.c_str(), buf) == 1;
}

target hostTarget(const std::string& host) {
  target t;
  t.dialHost = host;
  t.host = host;
  t.node.ID = host;
  t.node.Host = host;
  return t;
}

target nodeTarget(const report::Node& n) {
  target t;
  t.dialHost = n.Host;
  t.host = n.Host;
  t.host6 = n.Host6;
  t.listed = true;
  t.node = report::NodeInfo{n.ID, n.Name, n.Region, n.Host, n.Mode};
  t.control = n.Control;
  if (n.WebReady) t.webHost = n.WebHost;
  // The set is filled only from a text that is not empty and parses, so it holds the whole list or
  // nothing.
  if (auto ports = records::parsePortList(n.Reserved); ports && !n.Reserved.empty())
    t.reserved.insert(ports->begin(), ports->end());
  return t;
}

// A failed fetch is wrapped with the node and center it concerned, while a failed search returns
// its own error as it is.
std::expected<target, base::Error> resolveThroughCenter(std::stop_token ctx, const common& c) {
  auto nodes = directory::fetchNodes(ctx, c.center);
  if (!nodes)
    return std::unexpected(
        base::Error::Wrap(base::Sprintf("解析节点 %s 失败（中心 %s）: %s", base::Quote(c.to).c_str(),
                                        c.center.c_str(), nodes.error().Message().c_str()),
                          nodes.error()));
  auto n = directory::findNode(*nodes, c.to, base::Time::Now());
  if (!n) return std::unexpected(n.error());
  return nodeTarget(*n);
}

std::expected<target, base::Error> dialAddress(target t, int family, const measure::AddressLookup& lookup,
                                               const measure::RouteCheck& routable) {
  // Looks up `host` and `host6`, not `dialHost`, which is only provisional until the choice is
  // made here.
  auto address = measure::PickAddress(t.host, t.host6, family, lookup, routable);
  // A host given directly that does not resolve is still dialled by its
  // name: each test then says that the name does not resolve, as it always did.
  if (!address && !t.listed && family == 0) return t;
  // Reached by a listed node, or by a direct host when one family was demanded: falling back to
  // the bare name could then dial the other family.
  if (!address) {
    // A node the center lists has its addresses there; a host is what the resolver makes of it.
    if (t.listed)
      return std::unexpected(base::Error(base::Sprintf("节点 %s 没有可用的 %s地址：%s", t.node.ID.c_str(),
                                                       family == 0   ? ""
                                                       : family == 6 ? "IPv6 "
                                                                     : "IPv4 ",
                                                       address.error().Message().c_str())));
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("解析 %s 失败: %s", base::Quote(t.host).c_str(), address.error().Message().c_str()),
        address.error()));
  }
  t.dialHost = *address;
  // Taken from the chosen address, not from the request, so it is set even when no family was
  // asked for. It stays 0 only on the fallback to the name, and PortPass then counts every result
  // as its own.
  t.family = base::AddressFamily(*address);
  if (t.listed) t.node.Host = t.dialHost;
  return t;
}

std::expected<target, base::Error> resolveNode(std::stop_token ctx, const common& c) {
  // Both option checks come before any request, so a wrong command line costs no network traffic.
  if (c.to.empty()) return std::unexpected(base::Error("必须指定 --to（节点 ID 或 host）"));
  if (c.only4 && c.only6) return std::unexpected(base::Error("-4 和 -6 只能选一个"));
  auto t = looksLikeHost(c.to) ? std::expected<target, base::Error>(hostTarget(c.to))
                               : resolveThroughCenter(ctx, c);
  if (!t) return t;
  return dialAddress(std::move(*t), c.family());
}

}  // namespace korvane::cli
