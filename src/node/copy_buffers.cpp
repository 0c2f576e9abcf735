/*
 * Hands out fixed-size blocks from a free list private to each thread, so taking and returning one
 * needs no lock.
 */
#include "node/copy_buffers.h"

#include <vector>

namespace korvane::node {
namespace {

std::vector<std::unique_ptr<uint8_t[]>>& pool() {
  thread_local std::vector<std::unique_ptr<uint8_t[]>> kept;
  return kept;
}

}  // namespace

CopyBuffer::CopyBuffer() {
  auto& kept = pool();
  if (kept.empty()) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
    return;
  }
  bytes_ = std::move(kept.back());
  kept.pop_back();
}

CopyBuffer::~CopyBuffer() {
  auto& kept = pool();
  // The block joins the list of the thread that destroys it; with eight kept, it is freed.
  if (bytes_ && kept.size() < kKeep) kept.push_back(std::move(bytes_));
}

size_t CopyBuffer::Kept() { return pool().size(); }

}  // namespace korvane::node
