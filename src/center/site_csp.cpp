/*
 * Turns the registered nodes into a list of web origins and writes them into the policy's
 * connect-src.
 */
#include "center/site_csp.h"

#include <algorithm>

namespace korvane::center {
namespace {

// A DNS name or an IPv4 address: letters, digits, dots and hyphens.
bool plainHost(const std::string& host) {
  // 253 is the longest DNS name. Spaces and semicolons fail the character test below, since they
  // would start a new source or directive.
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

std::vector<std::string> nodeWebOrigins(const std::vector<report::Node>& nodes) {
  std::vector<std::string> out;
  for (const report::Node& n : nodes) {
    if (!plainHost(n.WebHost) || n.WebPort < 1 || n.WebPort > 65535) continue;
    std::string o = "https://" + n.WebHost + ":" + std::to_string(n.WebPort);
    // Nodes that share host and port give one entry, at the place of the first.
    if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(std::move(o));
  }
  return out;
}

std::string siteCSP(const std::vector<std::string>& connectOrigins) {
  std::string connect = "'self'";
  // Origins are inserted as they are, so they must already be checked, as nodeWebOrigins does.
  for (const std::string& o : connectOrigins) connect += " " + o;
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src " +
         connect + "; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
}

}  // namespace korvane::center
