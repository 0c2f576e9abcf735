#pragma once
// A one-connection TLS server on 127.0.0.1 for the client-side TLS tests,
// run on its own thread with blocking OpenSSL calls bounded by socket
// time-outs. It records what the client showed it (SNI, ALPN, RDP request).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <thread>

#include "engine_wrap_ca.h"
#include "proto/rdp.h"

namespace korvane::testsupport {

class TLSPeer {
 public:
  struct Seen {
    bool handshake = false;
    bool rdpRequest = false;  // a valid RDP connection request came first
    uint8_t firstByte = 0;    // of the TLS part: 0x16 for a handshake record
    std::string sni, alpn;
  };
  using Serve = std::function<void(SSL*)>;

  // Offers "http/1.1" and "korvane" like a node, in that order of preference.
  TLSPeer(const TestCA& ca, bool rdp, Serve serve) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, ca.CertFile().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, ca.KeyFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx_, selectALPN, nullptr);
    thread_ = std::thread([this, rdp, serve = std::move(serve)] { run(rdp, serve); });
  }
  ~TLSPeer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }

  int Port() const { return port_; }
  // Waits for the connection to be served.
  Seen Wait() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  static int selectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                        unsigned inlen, void*) {
    static const unsigned char ours[] = "\x08http/1.1\x07korvane";
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, ours, sizeof ours - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
      return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }

  void run(bool rdp, const Serve& serve) {
    // The peer's writes to a client that left must not kill the test; the
    // client's own side must survive that without such help.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 5000) != 1) return;
    const int fd = accept(listener_, nullptr, nullptr);
    const timeval tv{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (rdp) {
      std::array<uint8_t, proto::kRDPFrameSize> req{};
      if (recv(fd, req.data(), req.size(), MSG_WAITALL) == static_cast<ssize_t>(req.size())) {
        seen_.rdpRequest = proto::IsRDPConnectRequest(req);
        const auto confirm = proto::RDPConnectConfirm();
        send(fd, confirm.data(), confirm.size(), MSG_NOSIGNAL);
      }
    }
    recv(fd, &seen_.firstByte, 1, MSG_PEEK);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      seen_.handshake = true;
      if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) seen_.sni = name;
      const unsigned char* proto = nullptr;
      unsigned protoLen = 0;
      SSL_get0_alpn_selected(ssl, &proto, &protoLen);
      seen_.alpn.assign(reinterpret_cast<const char*>(proto), protoLen);
      serve(ssl);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  Seen seen_;
  std::thread thread_;
};

}  // namespace korvane::testsupport
