#include "measure/tls_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <memory>

#include "measure/classify.h"
#include "measure/wrap_tls_bio.h"

namespace korvane::measure {
namespace {

constexpr base::Duration kCloseNotifyWait = std::chrono::seconds(5);

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The first queued OpenSSL error of this thread as "tls: <reason>"; clears the queue.
base::Error sslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return base::Error(std::string("tls: ") + (reason != nullptr ? reason : "internal error"));
}

bool isIPLiteral(const std::string& host) {
  in6_addr buf{};
  return inet_pton(AF_INET, host.c_str(), &buf) == 1 || inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// ALPN's wire form: each name prefixed by its length; names that cannot be sent are left out.
std::string alpnWire(const std::vector<std::string>& protos) {
  std::string wire;
  for (const std::string& p : protos) {
    if (p.empty() || p.size() > 255) continue;
    wire += static_cast<char>(p.size());
    wire += p;
  }
  return wire;
}

std::expected<CtxPtr, base::Error> newContext(const TLSConfig& config) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(sslError());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Partial writes keep the engine's "at least one byte" contract; the retry
  // after a blocked write may come from a moved span.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer closing without close_notify ends the stream like any other EOF;
  // every message on top (frames, HTTP) carries its own length.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (config.InsecureSkipVerify) return ctx;
  const int loaded = config.CAFile.empty()
                         ? SSL_CTX_set_default_verify_paths(ctx.get())
                         : SSL_CTX_load_verify_locations(ctx.get(), config.CAFile.c_str(), nullptr);
  if (loaded != 1) {
    ERR_clear_error();
    return std::unexpected(base::Error("tls: cannot load the trust store " + config.CAFile));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// Server name, SNI and ALPN of one handshake.
std::expected<void, base::Error> configure(SSL* ssl, const TLSConfig& config, const std::string& name) {
  const bool ip = isIPLiteral(name);
  if (!ip && !name.empty() && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
    return std::unexpected(sslError());
  if (!config.InsecureSkipVerify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) : SSL_set1_host(ssl, name.c_str());
    if (ok != 1) return std::unexpected(base::Error("tls: cannot verify the server name " + name));
  }
  const std::string alpn = alpnWire(config.NextProtos);
  if (!alpn.empty() && SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn.data()),
                                           static_cast<unsigned>(alpn.size())) != 0) {
    return std::unexpected(sslError());
  }
  return {};
}

// What one failed SSL call means: wait for the socket and retry (empty
// result), or the error that ends the operation.
std::expected<void, base::Error> settle(SSL* ssl, int ret, int fd, const Canceler& cancel,
                                        Deadline deadline) {
  const int code = SSL_get_error(ssl, ret);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return cancel.Wait(fd, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
      return cancel.Wait(fd, POLLOUT, deadline);
    case SSL_ERROR_ZERO_RETURN:
      return std::unexpected(errEOF());
    case SSL_ERROR_SYSCALL: {
      const int e = errno;
      if (ERR_peek_error() != 0) return std::unexpected(sslError());
      return std::unexpected(e != 0 ? sysError(e) : errEOF());
    }
    default:
      if (SSL_get_verify_result(ssl) != X509_V_OK) {
        ERR_clear_error();
        return std::unexpected(base::Error(std::string("tls: failed to verify certificate: ") +
                                           X509_verify_cert_error_string(SSL_get_verify_result(ssl))));
      }
      return std::unexpected(sslError());
  }
}

class TLSTunnel : public Tunnel {
 public:
  TLSTunnel(CtxPtr ctx, SslPtr ssl, int fd, const Canceler& cancel)
      : ctx_(std::move(ctx)), ssl_(std::move(ssl)), fd_(fd), cancel_(cancel) {}

  std::expected<size_t, base::Error> ReadSome(std::span<uint8_t> buf, Deadline deadline) override {
    return pump([&](size_t* n) { return SSL_read_ex(ssl_.get(), buf.data(), buf.size(), n); }, deadline);
  }

  std::expected<size_t, base::Error> WriteSome(std::span<const uint8_t> buf, Deadline deadline) override {
    return pump([&](size_t* n) { return SSL_write_ex(ssl_.get(), buf.data(), buf.size(), n); }, deadline);
  }

  // Sends close_notify so the peer sees the end of our data; reading goes on.
  void CloseWrite() override {
    const Deadline deadline = Clock::now() + kCloseNotifyWait;
    for (;;) {
      ERR_clear_error();
      const int ret = SSL_shutdown(ssl_.get());
      if (ret >= 0) return;
      const int code = SSL_get_error(ssl_.get(), ret);
      if (code != SSL_ERROR_WANT_WRITE || !cancel_.Wait(fd_, POLLOUT, deadline)) return;
    }
  }

 private:
  // Repeats one SSL call until it moves bytes, waiting for the socket between tries.
  template <class Call>
  std::expected<size_t, base::Error> pump(const Call& call, Deadline deadline) {
    for (;;) {
      ERR_clear_error();
      size_t n = 0;
      const int ret = call(&n);
      if (ret == 1) return n;
      if (auto w = settle(ssl_.get(), ret, fd_, cancel_, deadline); !w) return std::unexpected(w.error());
    }
  }

  CtxPtr ctx_;
  SslPtr ssl_;
  int fd_;
  const Canceler& cancel_;
};

}  // namespace

std::string tlsServerName(const TLSConfig& config, const std::string& dialHost) {
  return config.ServerName.empty() ? dialHost : config.ServerName;
}

std::expected<void, base::Error> startTLS(Conn& conn, const TLSConfig& config, const std::string& dialHost,
                                          Deadline deadline) {
  auto ctx = newContext(config);
  if (!ctx) return std::unexpected(ctx.error());
  SslPtr ssl(SSL_new(ctx->get()));
  if (!ssl) return std::unexpected(sslError());
  if (auto c = configure(ssl.get(), config, tlsServerName(config, dialHost)); !c) return c;
  BIO* bio = newSocketBIO(conn.Fd());
  if (bio == nullptr) return std::unexpected(sslError());
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns it from here
  for (;;) {
    ERR_clear_error();
    const int ret = SSL_connect(ssl.get());
    if (ret == 1) break;
    if (auto w = settle(ssl.get(), ret, conn.Fd(), conn.Cancel(), deadline); !w) {
      // Socket-level causes read like every other socket error of the engine;
      // TLS alerts and verification failures and a bare EOF speak for themselves.
      const base::Error& err = w.error();
      const bool bare = base::Is(err, errEOF()) || err.Message().starts_with("tls: ");
      return std::unexpected(bare ? err : conn.OpError("read", err));
    }
  }
  conn.SetTunnel(std::make_unique<TLSTunnel>(std::move(*ctx), std::move(ssl), conn.Fd(), conn.Cancel()));
  return {};
}

}  // namespace korvane::measure
