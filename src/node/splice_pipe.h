#pragma once
// A kernel pipe through which the iperf3 pass-through moves bytes from one
// socket to another (splice) without copying them through the process.

#include <sys/types.h>

#include <cstddef>

namespace korvane::node {

class splicePipe {
 public:
  splicePipe() = default;
  ~splicePipe();
  splicePipe(const splicePipe&) = delete;
  splicePipe& operator=(const splicePipe&) = delete;

  // Opens the pipe on first use; false when none can be made (descriptors
  // exhausted), and the caller copies instead.
  bool Open();
  // Moves what waits on socket `from`, at most `max` bytes, into the empty
  // pipe: the bytes moved, 0 at the end of the stream, -1 with errno set
  // (EAGAIN: nothing waits).
  ssize_t Fill(int from, size_t max);
  // Moves up to `n` bytes from the pipe to socket `to`; -1 with errno set
  // (EAGAIN: `to` takes nothing now).
  ssize_t Drain(int to, size_t n);

 private:
  int read_ = -1, write_ = -1;
};

}  // namespace korvane::node
