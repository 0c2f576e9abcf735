#pragma once
// An open file descriptor owned by one value: closed when the value goes.

#include <unistd.h>

#include <utility>

namespace korvane::center {

class fdHandle {
 public:
  fdHandle() = default;
  explicit fdHandle(int fd) : fd_(fd) {}
  ~fdHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdHandle(fdHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  fdHandle& operator=(fdHandle&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace korvane::center
