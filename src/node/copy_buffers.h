#pragma once
// Copy buffers for the iperf3 pass-through when it cannot have a pipe (see
// splice_pipe.h), taken only while data flows. Each
// thread keeps a few idle ones for the next taker, so that a busy connection
// that keeps running dry does not allocate on every turn, while thousands of
// quiet connections hold none.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/buffer.hpp>

namespace korvane::node {

class CopyBuffer {
 public:
  static constexpr size_t kSize = 128 * 1024;
  // Idle buffers a thread keeps.
  static constexpr size_t kKeep = 8;

  CopyBuffer();
  ~CopyBuffer();
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;

  boost::asio::mutable_buffer Buffer() const { return {bytes_.get(), kSize}; }
  const uint8_t* Data() const { return bytes_.get(); }

  // Idle buffers kept by the calling thread.
  static size_t Kept();

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace korvane::node
