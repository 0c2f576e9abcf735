#include <fstream>
#include <optional>
#include <sstream>

#include <openssl/crypto.h>

#include "base/log.h"
#include "base/net_address.h"
#include "center/handlers.h"
#include "center/node_list.h"
#include "center/respond.h"
#include "center/store_call.h"

namespace korvane::center {

namespace asio = boost::asio;

namespace {

// Compares in constant time, so the answer's timing tells nothing about the token.
bool tokenMatches(std::string_view given, const std::string& want) {
  // The length test comes first because CRYPTO_memcmp reads `want.size()` bytes from both sides; a
  // shorter `given` would be read past its end.
  return given.size() == want.size() && CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

std::expected<std::string, base::Error> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::Error("open " + path + ": cannot read"));
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

struct CertPair {
  std::string cert, key;
};

// Read anew on every registration, so a renewed certificate reaches the nodes.
std::optional<CertPair> readNodeCert(const server& s) {
  // Both files are read before either result is checked, so the log line can report the state of
  // each.
  auto cert = readWhole(s.nodeCert);
  auto key = readWhole(s.nodeKey);
  if (cert && key) return CertPair{std::move(*cert), std::move(*key)};
  base::Logf("节点证书读取失败: %s %s", cert ? "<nil>" : cert.error().Message().c_str(),
             key ? "<nil>" : key.error().Message().c_str());
  return std::nullopt;
}

}  // namespace

Handler registerNode(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    if (!s.token.empty() && !tokenMatches(ex.Header("X-Korvane-Token"), s.token)) {
      writeText(ex, 403, "forbidden");
      co_return;
    }
    std::expected<report::Node, base::Error> node = std::unexpected(base::Error("body too large"));
    if (!ex.bodyTooLarge) node = base::DecodeJson<report::Node>(ex.req.body());
    if (!node || node->ID.empty()) {
      writeText(ex, 400, "bad request");
      co_return;
    }
    // What the node leaves empty is what the center saw: `host` from a peer of
    // either family, `host6` from an IPv6 peer.
    const std::string peer = clientIP(s, ex);
    if (node->Host.empty()) node->Host = peer;
    if (node->Host6.empty() && base::AddressFamily(peer) == 6) node->Host6 = peer;
    const bool giveCert = !s.token.empty() && !s.nodeCert.empty() && !node->WebHost.empty();
    base::Json j = base::Json::object();  // keys in sorted order
    j["host"] = node->Host;
    if (!node->Host6.empty()) j["host6"] = node->Host6;
    j["ok"] = "1";
    report::Nodes* nodes = s.nodes;
    // Named first: a capturing lambda inside a co_await expression is freed twice by g++ 12.
    // The certificate to hand over, if any; an error when the registration was not recorded.
    auto save = [&s, nodes, giveCert, n = std::move(*node)]() -> std::expected<std::optional<CertPair>, base::Error> {
      if (auto saved = nodes->Upsert(n); !saved) {
        // Not recorded anywhere: the node hears so and tries again.
        if (base::Is(saved.error(), report::ErrStorage())) return std::unexpected(saved.error());
        base::Logf("节点表保存失败: %s", saved.error().Message().c_str());
      }
      return giveCert ? readNodeCert(s) : std::nullopt;
    };
    auto cert = co_await StoreCall(s, FileWork::disk, report::ErrStorage(), std::move(save));
    // A registration not kept is answered as failed: the node tries again.
    if (!cert)
      co_return writeUnavailable(s, ex, "nodes", cert.error(), false, "center storage failed, registration not kept");
    if (*cert) {
      j["web_cert"] = (*cert)->cert;
      j["web_key"] = (*cert)->key;
    }
    writeJSON(ex, 200, j);
  };
}

Handler apiNodes(const server& s) {
  auto list = std::make_shared<NodeList>(*s.nodes);
  return [&s, list](Exchange& ex) -> asio::awaitable<void> {
    writeJSONBody(ex, 200, list->Body(s.now()));
    co_return;
  };
}

std::string sampleNodeHost(const server& s) {
  const base::Time now = s.now();
  for (const report::Node& n : s.nodes->List())
    if (n.Online(now) && !n.Host.empty()) return n.Host;
  return "<节点地址>";
}

}  // namespace korvane::center
