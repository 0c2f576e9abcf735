/*
 * Checks which protocol the node picks from a client's ALPN offer. `wire` encodes well-formed
 * offers, while malformed ones are written out byte by byte.
 */
#include "node/web_tls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::node {
namespace {

// An ALPN list in wire form from names.
std::vector<unsigned char> wire(std::initializer_list<std::string_view> names) {
  std::vector<unsigned char> out;
  for (auto n : names) {
    // One length byte precedes each name, so "h2" becomes 2, 'h', '2'.
    out.push_back(static_cast<unsigned char>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The client's order does not count: http/1.1 wins even when offered second. A zero length entry
// spoils the whole list, although a valid name follows it.
TEST(WebTLS, NodePreferenceDecidesTheProtocol) {
  struct Case {
    const char* name;
    std::vector<unsigned char> offered;
    std::string want;  // empty: no protocol agreed
  } cases[] = {
      {"korvane only", wire({"korvane"}), "korvane"},
      {"http only", wire({"http/1.1"}), "http/1.1"},
      {"both, korvane first", wire({"korvane", "http/1.1"}), "http/1.1"},
      {"h2 and http", wire({"h2", "http/1.1"}), "http/1.1"},
      {"h2 only", wire({"h2"}), ""},
      {"nothing", {}, ""},
      {"prefix of a name", wire({"korvan"}), ""},
      {"truncated list", {7, 'k', 'o', 'r'}, ""},
      {"zero length entry", {0, 7, 'k', 'o', 'r', 'v', 'a', 'n', 'e'}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = selectALPN(c.offered);
    EXPECT_EQ(got ? std::string(*got) : std::string(), c.want);
  }
}

}  // namespace
}  // namespace korvane::node
