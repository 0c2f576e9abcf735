/*
 * Connects OpenSSL to a socket through a custom BIO whose callbacks call send and recv directly.
 * The descriptor is stored in the BIO's data pointer, and no destroy callback is set, so freeing
 * the BIO leaves the socket open.
 */
#include "measure/wrap_tls_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace korvane::measure {
namespace {

int fdOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

bool retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

int bioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  // A stale retry flag would make a hard failure look temporary.
  BIO_clear_retry_flags(b);
  const ssize_t n = send(fdOf(b), data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  // The flag tells OpenSSL to report "want write" rather than a fatal error.
  if (retryable(errno)) BIO_set_retry_write(b);
  return 0;
}

int bioRead(BIO* b, char* data, size_t len, size_t* read) {
  BIO_clear_retry_flags(b);
  const ssize_t n = recv(fdOf(b), data, len, MSG_DONTWAIT);
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) {
    BIO_set_flags(b, BIO_FLAGS_IN_EOF);  // the peer's FIN: OpenSSL reports the end
    return 0;
  }
  if (retryable(errno)) BIO_set_retry_read(b);
  return 0;
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, so a flush succeeds; 0 would read as a failed flush.
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* b) {
  // OpenSSL refuses reads and writes on a BIO not marked initialised.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* method() {
  // Built once and shared by all BIOs; a failed allocation is remembered too.
  static BIO_METHOD* m = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane socket");
    if (made == nullptr) return made;
    BIO_meth_set_write_ex(made, bioWrite);
    BIO_meth_set_read_ex(made, bioRead);
    BIO_meth_set_ctrl(made, bioCtrl);
    BIO_meth_set_create(made, bioCreate);
    return made;
  }();
  return m;
}

}  // namespace

BIO* newSocketBIO(int fd) {
  const BIO_METHOD* m = method();
  if (m == nullptr) return nullptr;
  BIO* b = BIO_new(m);
  if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return b;
}

}  // namespace korvane::measure
