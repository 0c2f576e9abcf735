#include "node/splice_pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvane::node {
namespace {

// Room for a few pages more than one default pipe: fewer calls per byte,
// little pinned memory when the far side stalls.
constexpr int kPipeBytes = 256 * 1024;

}  // namespace

splicePipe::~splicePipe() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

bool splicePipe::Open() {
  if (read_ >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  read_ = fds[0];
  write_ = fds[1];
  ::fcntl(write_, F_SETPIPE_SZ, kPipeBytes);  // the default size serves too
  return true;
}

ssize_t splicePipe::Fill(int from, size_t max) {
  return ::splice(from, nullptr, write_, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
}

ssize_t splicePipe::Drain(int to, size_t n) {
  // Unlike send, splice has no MSG_NOSIGNAL: a peer gone raises SIGPIPE, which
  // is held back on this thread for the call and taken off it if raised.
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  const ssize_t moved = ::splice(read_, nullptr, to, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  const int err = errno;
  if (moved < 0 && err == EPIPE) {
    const timespec now{};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return moved;
}

}  // namespace korvane::node
