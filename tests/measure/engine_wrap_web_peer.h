/*
 * Serves HTTP/1.1 on a free loopback port, so a test can pass that port to the code under test and
 * then examine what arrived. The constructor opens the listener and starts the accept thread; each
 * accepted socket moves to a thread of its own, goes through a TLS handshake if a CA was given,
 * and enters a read, record, answer loop. The request records are shared between those threads and
 * the test under one mutex. Destruction stops accepting first and then joins the connection
 * threads.
 */
#pragma once
// A scripted stand-in for the node's web front on 127.0.0.1: every request
// is recorded and answered by the test's handler, over plain HTTP or TLS.
// One thread per connection, requests on a connection served in turn.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_wrap_ca.h"

namespace korvane::testsupport {

class FakeWebFront {
 public:
  struct Request {
    int conn = 0;  // which connection, from 1
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, without Content-Length
    std::string host, contentLength;
    size_t bodySize = 0;
  };
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hangUp = false;  // close the connection after answering, though keep-alive was announced
  };
  using Handler = std::function<Reply(const Request&)>;

  // With `ca`, TLS with its node certificate in front of every connection.
  explicit FakeWebFront(Handler handler, const TestCA* ca = nullptr)
      : handler_(std::move(handler)), tls_(boost::asio::ssl::context::tls_server) {
    if (ca != nullptr) {
      tls_.use_certificate_chain_file(ca->CertFile());
      tls_.use_private_key_file(ca->KeyFile(), boost::asio::ssl::context::pem);
    }
    useTLS_ = ca != nullptr;
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last: the new threads read useTLS_, tls_ and acceptor_ without a lock, so these must
    // be complete by now and stay unchanged.
    accepting_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeWebFront() {
    // Set before the wake-up connection below, so the accept it releases sees the flag and returns
    // rather than serving it as a client.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)}, ec);
    accepting_.join();
    // The accept thread was the one writer of conns_ and has ended, so the vector can be walked
    // without a lock.
    for (std::thread& t : conns_) t.join();
  }

  int Port() const { return port_; }
  std::vector<Request> Requests() const {
    const std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  void acceptLoop() {
    for (int n = 1;; ++n) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stopping_) return;
      const timeval tv{.tv_sec = 5, .tv_usec = 0};
      setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      conns_.emplace_back([this, n, s = std::move(sock)]() mutable { serveConn(n, std::move(s)); });
    }
  }

  void serveConn(int n, tcp::socket sock) {
    if (!useTLS_) return serve(n, sock);
    boost::asio::ssl::stream<tcp::socket> stream(std::move(sock), tls_);
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
    if (!ec) serve(n, stream);
  }

  template <class Stream>
  void serve(int n, Stream& stream) {
    namespace http = boost::beast::http;
    // Lives across requests, since a read may pull in bytes of the next message; a parser takes
    // one message and is made anew each time.
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 64 << 20 is 67108864 bytes, above Beast's default limit for requests, so large upload
      // chunks are read whole.
      parser.body_limit(64 << 20);
      boost::system::error_code ec;
      http::read(stream, buf, parser, ec);
      if (ec) return;
      const auto& msg = parser.get();
      Request req{.conn = n, .method = std::string(msg.method_string()), .target = std::string(msg.target())};
      for (const auto& f : msg) {
        const std::string name(f.name_string());
        // The match is case-sensitive: a field sent as "host" would land in headers instead.
        if (name == "Host")
          req.host = f.value();
        else if (name == "Content-Length")
          req.contentLength = f.value();
        else
          req.headers.emplace_back(name, f.value());
      }
      req.bodySize = msg.body().size();
      {
        const std::lock_guard lock(mu_);
        // Stored before the answer is written, so a client that holds a response can count on its
        // request being in Requests().
        requests_.push_back(req);
      }
      // Called outside the lock on the connection's own thread, so with several connections the
      // handler can run concurrently with itself.
      const Reply reply = handler_(req);
      http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
      // set replaces an earlier field of the same name, so the last of two equal names wins.
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.prepare_payload();
      res.keep_alive(msg.keep_alive());
      http::write(stream, res, ec);
      if (ec || !msg.keep_alive() || reply.hangUp) return;
    }
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  bool useTLS_ = false;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> conns_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace korvane::testsupport
