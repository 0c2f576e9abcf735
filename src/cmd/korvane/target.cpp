/*
 * Turns the --to value into something to dial. Text that looks like a host is used directly,
 * without asking the center; other text goes to resolveThroughCenter.
 */
#include "cmd/korvane/target.h"

#include <arpa/inet.h>

#include "cmd/korvane/center_client.h"

namespace korvane::cli {

bool looksLikeHost(std::string_view text) {
  // One dot is enough, so a node ID containing a dot would be dialled as a host.
  if (text == "localhost" || text.find('.') != std::string_view::npos) return true;
  // An IPv6 address may carry a zone ("fe80::1%eth0"); the address part decides.
  const std::string addr(text.substr(0, text.find('%')));
  unsigned char buf[16];
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1 || inet_pton(AF_INET, addr.c_str(), buf) == 1;
}

target hostTarget(const std::string& host) {
  // The other fields keep their defaults: no reserved ports and no control port.
  target t;
  t.dialHost = host;
  t.node.ID = host;
  t.node.Host = host;
  return t;
}

std::expected<target, base::Error> resolveNode(std::stop_token ctx, const common& c) {
  if (c.to.empty()) return std::unexpected(base::Error("必须指定 --to（节点 ID 或 host）"));
  if (looksLikeHost(c.to)) return hostTarget(c.to);
  return resolveThroughCenter(ctx, c);
}

}  // namespace korvane::cli
