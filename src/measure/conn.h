#pragma once
// One open stream or datagram socket to the node: a non-blocking descriptor
// whose every wait carries a deadline and gives way to cancellation.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "measure/canceler.h"

namespace korvane::measure {

// A byte stream laid over the socket (TLS); the connection's reads and writes
// go through it instead of the descriptor.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual std::expected<size_t, base::Error> ReadSome(std::span<uint8_t> buf, Deadline deadline) = 0;
  virtual std::expected<size_t, base::Error> WriteSome(std::span<const uint8_t> buf, Deadline deadline) = 0;
  virtual void CloseWrite() = 0;
};

// "EOF": the peer ended the stream before a read; "unexpected EOF": mid-frame.
const base::Error& errEOF();
const base::Error& errUnexpectedEOF();

class Conn {
 public:
  Conn() = default;
  Conn(int fd, std::string network, std::string remote, const Canceler& cancel);
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;

  int Fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  // Plain TCP: no tunnel between the test and the socket.
  bool PlainTCP() const { return network_ == "tcp" && tunnel_ == nullptr; }
  const Canceler& Cancel() const { return *cancel_; }
  void SetTunnel(std::unique_ptr<Tunnel> tunnel) { tunnel_ = std::move(tunnel); }

  // At least one byte, or an error (errEOF at the end of the stream).
  std::expected<size_t, base::Error> ReadSome(std::span<uint8_t> buf, Deadline deadline);
  // Like ReadSome, but a plain TCP socket drops the bytes in the kernel
  // (MSG_TRUNC) instead of copying them; `scratch` is used otherwise.
  std::expected<size_t, base::Error> Discard(std::span<uint8_t> scratch, Deadline deadline);
  std::expected<void, base::Error> ReadFull(std::span<uint8_t> buf, Deadline deadline);
  // At least one byte written, or an error.
  std::expected<size_t, base::Error> WriteSome(std::span<const uint8_t> buf, Deadline deadline);
  std::expected<void, base::Error> WriteAll(std::span<const uint8_t> buf, Deadline deadline);
  // Half-close: the node sees end-of-stream while we can still read.
  void CloseWrite();
  void Close();

  // An error of operation `op` ("read", "write") on this connection:
  // "read tcp 127.0.0.1:9000: i/o timeout", keeping the cause.
  base::Error OpError(const char* op, const base::Error& cause) const;

 private:
  std::expected<size_t, base::Error> recvSome(std::span<uint8_t> buf, int flags, Deadline deadline);
  std::expected<size_t, base::Error> tunnelResult(const char* op, std::expected<size_t, base::Error> r) const;

  int fd_ = -1;
  std::string network_;
  std::string remote_;
  const Canceler* cancel_ = nullptr;
  std::unique_ptr<Tunnel> tunnel_;
};

// Resolves `host` and connects a non-blocking socket of `network` ("tcp" or
// "udp") to it within `timeout`. Errors read "dial tcp host:port: ...".
std::expected<Conn, base::Error> Dial(const Canceler& cancel, const std::string& network,
                                      const std::string& host, int port, base::Duration timeout);

}  // namespace korvane::measure
