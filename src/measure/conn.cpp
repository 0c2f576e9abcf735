/*
 * Opens a socket to the node and moves bytes over it, directly or through a tunnel laid on top.
 * Reads and writes try the system call first and go to Canceler::Wait only on EAGAIN, so a ready
 * socket costs no extra poll. ReadFull and WriteAll loop over the partial calls until the buffer
 * is done. Deadlines are absolute times, so one deadline covers a whole loop rather than each
 * step. Failures are wrapped with the operation and remote name while keeping their cause, which
 * lets classify and the EOF tests still recognise them.
 */
#include "measure/conn.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "measure/classify.h"

namespace korvane::measure {
namespace {

// A host with a colon in it is an IPv6 literal; brackets keep its colons apart from the one before
// the port.
std::string hostPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Connects one resolved address; the descriptor or the cause of failure.
std::expected<int, base::Error> connectOne(const Canceler& cancel, const addrinfo& ai, Deadline deadline) {
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return std::unexpected(wrapErrno("socket", errno));
  if (connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    close(fd);
    return std::unexpected(wrapErrno("connect", e));
  }
  if (auto ready = cancel.Wait(fd, POLLOUT, deadline); !ready) {
    close(fd);
    return std::unexpected(ready.error());
  }
  // Writable means only that the connection attempt has ended. SO_ERROR tells whether it
  // succeeded: 0 is connected, anything else is the errno of the failure.
  int soErr = 0;
  socklen_t len = sizeof soErr;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
  if (soErr == 0) return fd;
  close(fd);
  return std::unexpected(wrapErrno("connect", soErr));
}

}  // namespace

const base::Error& errEOF() {
  static const base::Error err("EOF");
  return err;
}

const base::Error& errUnexpectedEOF() {
  static const base::Error err("unexpected EOF");
  return err;
}

std::expected<Conn, base::Error> Dial(const Canceler& cancel, const std::string& network,
                                      const std::string& host, int port, base::Duration timeout) {
  // One deadline is shared by all resolved addresses, and time spent on the lookup counts against
  // it too.
  const Deadline deadline = Clock::now() + timeout;
  const std::string where = hostPort(host, port);
  const auto fail = [&](const base::Error& cause) {
    return std::unexpected(
        base::Error::Wrap("dial " + network + " " + where + ": " + cause.Message(), cause));
  };
  addrinfo hints{};
  hints.ai_socktype = network == "udp" ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return fail(base::Error("lookup " + host + ": " +
                            (rc == EAI_SYSTEM ? sysError(errno).Message() : gai_strerror(rc))));
  }
  // The first address's error is the one reported if all fail; later ones are dropped.
  std::optional<base::Error> first;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = connectOne(cancel, *ai, deadline);
    if (fd) {
      freeaddrinfo(list);
      return Conn(*fd, network, where, cancel);
    }
    if (!first) first = fd.error();
    // After a stop or a passed deadline the remaining addresses are not tried.
    if (cancel.Canceled() || Clock::now() >= deadline) break;
  }
  freeaddrinfo(list);
  return fail(first.value_or(base::Error("no address")));
}

// Takes ownership of fd, but keeps only a pointer to the canceler, which must therefore outlive
// the connection and whatever it is moved into.
Conn::Conn(int fd, std::string network, std::string remote, const Canceler& cancel)
    : fd_(fd), network_(std::move(network)), remote_(std::move(remote)), cancel_(&cancel) {}

Conn::~Conn() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Conn::Conn(Conn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      network_(std::move(other.network_)),
      remote_(std::move(other.remote_)),
      cancel_(other.cancel_),
      tunnel_(std::move(other.tunnel_)) {}

// The connection held so far is closed before the new one is taken over; the self-check keeps a
// self-move from closing its own socket.
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    network_ = std::move(other.network_);
    remote_ = std::move(other.remote_);
    cancel_ = other.cancel_;
    tunnel_ = std::move(other.tunnel_);
  }
  return *this;
}

// The tunnel is destroyed while the descriptor beneath it is still open. The descriptor becomes
// -1, so a second call, or the destructor after it, closes nothing.
void Conn::Close() {
  tunnel_.reset();
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

base::Error Conn::OpError(const char* op, const base::Error& cause) const {
  return base::Error::Wrap(std::string(op) + " " + network_ + " " + remote_ + ": " + cause.Message(), cause);
}

// A tunnel's failure names this connection like a socket's would; the end of
// the stream stays the bare EOF that callers test for.
std::expected<size_t, base::Error> Conn::tunnelResult(const char* op,
                                                      std::expected<size_t, base::Error> r) const {
  if (r || base::Is(r.error(), errEOF())) return r;
  return std::unexpected(OpError(op, r.error()));
}

// Pass a non-empty buffer: on TCP a zero-length recv returns 0, which would be taken for the end
// of the stream.
std::expected<size_t, base::Error> Conn::recvSome(std::span<uint8_t> buf, int flags, Deadline deadline) {
  for (;;) {
    const ssize_t n = recv(fd_, buf.data(), buf.size(), flags | MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0 && network_ == "tcp") return std::unexpected(errEOF());
    if (n == 0) return 0;  // an empty datagram
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(OpError("read", sysError(errno)));
    // Readiness is only a hint, so the loop calls recv again and waits once more if there is still
    // nothing.
    if (auto ready = cancel_->Wait(fd_, POLLIN, deadline); !ready)
      return std::unexpected(OpError("read", ready.error()));
  }
}

std::expected<size_t, base::Error> Conn::ReadSome(std::span<uint8_t> buf, Deadline deadline) {
  if (tunnel_) return tunnelResult("read", tunnel_->ReadSome(buf, deadline));
  return recvSome(buf, 0, deadline);
}

std::expected<size_t, base::Error> Conn::Discard(std::span<uint8_t> scratch, Deadline deadline) {
  // A tunnel must see every byte to keep its stream intact, and on a datagram socket MSG_TRUNC
  // reports the full datagram length instead of dropping data, so both take the ordinary read.
  if (!PlainTCP()) return ReadSome(scratch, deadline);
  return recvSome(scratch, MSG_TRUNC, deadline);
}

std::expected<void, base::Error> Conn::ReadFull(std::span<uint8_t> buf, Deadline deadline) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = ReadSome(buf.subspan(got), deadline);
    // With 8 bytes wanted, an end after 3 is an unexpected EOF, while an end before the first byte
    // stays a plain EOF, so callers can tell a finished stream from a cut frame. An empty buffer
    // succeeds without reading.
    if (!n) return std::unexpected(got > 0 && base::Is(n.error(), errEOF()) ? errUnexpectedEOF() : n.error());
    got += *n;
  }
  return {};
}

std::expected<size_t, base::Error> Conn::WriteSome(std::span<const uint8_t> buf, Deadline deadline) {
  if (tunnel_) return tunnelResult("write", tunnel_->WriteSome(buf, deadline));
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = send(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(OpError("write", sysError(errno)));
    if (auto ready = cancel_->Wait(fd_, POLLOUT, deadline); !ready) {
      return std::unexpected(OpError("write", ready.error()));
    }
  }
}

std::expected<void, base::Error> Conn::WriteAll(std::span<const uint8_t> buf, Deadline deadline) {
  while (!buf.empty()) {
    auto n = WriteSome(buf, deadline);
    if (!n) return std::unexpected(n.error());
    // A short write only advances the view: if 40 of 100 bytes go out, the next pass offers the
    // other 60.
    buf = buf.subspan(*n);
  }
  return {};
}

// The tunnel ends its own stream first, while the socket can still send; shutting down the socket
// before that would leave it no way to write.
void Conn::CloseWrite() {
  if (tunnel_) tunnel_->CloseWrite();
  if (fd_ >= 0 && network_ == "tcp") shutdown(fd_, SHUT_WR);
}

}  // namespace korvane::measure
