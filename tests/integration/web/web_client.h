#pragma once
// A connection a test drives by hand: plain TCP, or TLS (optionally behind
// the RDP preamble) verified against the test's own CA, with blocking,
// time-limited reads and writes. It is a Beast sync stream, so tests speak
// HTTP over it, or the native protocol byte by byte.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "support/sockets.h"

namespace korvane::testsupport {

struct TLSOptions {
  std::string caFile;             // the only trusted root
  std::string serverName;         // SNI and the name the certificate must carry
  std::vector<std::string> alpn;  // offered protocols; none when empty
  bool rdp = false;               // send the RDP connection request first
};

class Wire {
 public:
  static Wire Plain(int port);
  // Empty (`!ok()`) when the connection, the preamble or the handshake failed.
  static Wire TLS(int port, const TLSOptions& o);
  Wire(Wire&& o) noexcept;
  Wire& operator=(Wire&&) = delete;
  ~Wire();

  bool ok() const { return static_cast<bool>(fd_) && (!tlsWanted_ || ssl_ != nullptr); }
  std::string Alpn() const;
  // SHA-256 of the certificate the server presented, hex; empty without TLS.
  std::string PeerFingerprint() const;

  bool WriteAll(std::span<const uint8_t> bytes);
  // Ends the sending direction: close_notify inside TLS, a TCP half-close otherwise.
  void CloseWrite();
  std::optional<std::vector<uint8_t>> ReadExact(size_t n);
  // Reads until the peer closes or a read fails; the byte count.
  int64_t ReadAll();

  // Beast SyncReadStream / SyncWriteStream.
  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    const auto first = *boost::asio::buffer_sequence_begin(b);
    return readRaw(first.data(), first.size(), ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    return read_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b); ++it) {
      const boost::asio::const_buffer one = *it;
      if (one.size() > 0) return writeRaw(one.data(), one.size(), ec);
    }
    return 0;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    return write_some(b, ec);
  }

 private:
  explicit Wire(Fd fd) : fd_(std::move(fd)) {}
  size_t readRaw(void* p, size_t n, boost::system::error_code& ec);
  size_t writeRaw(const void* p, size_t n, boost::system::error_code& ec);

  Fd fd_;
  bool tlsWanted_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

struct WebAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int64_t bytes = 0;   // body bytes counted (Download)
  double seconds = 0;  // from the request to the end of the body (Download)
  std::string Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request on an open connection; status 0 when it failed.
WebAnswer Request(Wire& w, const std::string& method, const std::string& target, const HeaderList& headers,
                  const std::string& body = "");
// A GET whose body is counted, not kept.
WebAnswer Download(Wire& w, const std::string& target, const HeaderList& headers);

// SHA-256 of the first certificate in a PEM file, hex.
std::string FileFingerprint(const std::string& pemFile);

// The first TLS record a client would send (a ClientHello offering `alpn`),
// for peers that must be shown not to answer one.
std::vector<uint8_t> ClientHello(const std::string& serverName, const std::vector<std::string>& alpn);

}  // namespace korvane::testsupport
