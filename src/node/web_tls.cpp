/*
 * Builds the TLS server context and settles the application protocol within it. During a handshake
 * OpenSSL calls back for the certificate, taken from the box each time, and for the protocol,
 * which selectALPN picks by walking both wire lists with eachName. After the handshake agreedALPN
 * reads the result from the stream.
 */
#include "node/web_tls.h"

#include <openssl/ssl.h>

#include <array>

namespace korvane::node {
namespace {

// The node's preference order, in ALPN wire format.
constexpr std::array<unsigned char, 17> kProtocols = {8, 'h', 't', 't', 'p', '/', '1', '.', '1',
                                                      7, 'k', 'o', 'r', 'v', 'a', 'n', 'e'};

int alpnCallback(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
                 unsigned int inLen, void*) {
  const auto chosen = selectALPN({in, inLen});
  // No common name is not an error: the handshake goes on without ALPN, and agreedALPN then
  // returns an empty string.
  if (!chosen) return SSL_TLSEXT_ERR_NOACK;
  // Points into kProtocols, which outlives every handshake.
  *out = reinterpret_cast<const unsigned char*>(chosen->data());
  *outLen = static_cast<unsigned char>(chosen->size());
  return SSL_TLSEXT_ERR_OK;
}

// A failure aborts the handshake: no box, or no certificate in it yet.
int certCallback(SSL* ssl, void* box) { return UseCert(static_cast<const CertBox*>(box), ssl) ? 1 : 0; }

// The names of an ALPN wire list; a malformed tail ends the walk.
template <class Fn>
void eachName(std::span<const unsigned char> list, Fn fn) {
  for (size_t i = 0; i < list.size();) {
    const size_t n = list[i];
    // Stops at a zero length or a name running past the list: {8, 'h', '2'} has 3 bytes where 9
    // are needed, so nothing beyond its end is read.
    if (n == 0 || i + 1 + n > list.size()) return;
    if (fn(std::string_view(reinterpret_cast<const char*>(list.data() + i + 1), n))) return;
    i += 1 + n;
  }
}

}  // namespace

std::optional<std::string_view> selectALPN(std::span<const unsigned char> offered) {
  std::optional<std::string_view> chosen;
  // The node's list is the outer walk, so its order decides: an offer of "korvane", "http/1.1"
  // gives "http/1.1".
  eachName(kProtocols, [&](std::string_view ours) {
    eachName(offered, [&](std::string_view theirs) {
      if (theirs == ours) chosen = ours;
      return chosen.has_value();
    });
    return chosen.has_value();
  });
  return chosen;
}

std::shared_ptr<boost::asio::ssl::context> NewWebTLS(const CertBox* box) {
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_alpn_select_cb(native, alpnCallback, nullptr);
  SSL_CTX_set_cert_cb(native, certCallback, const_cast<CertBox*>(box));
  return ctx;
}

std::string agreedALPN(TLSStream& stream) {
  const unsigned char* name = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &name, &len);
  return name ? std::string(reinterpret_cast<const char*>(name), len) : std::string();
}

}  // namespace korvane::node
