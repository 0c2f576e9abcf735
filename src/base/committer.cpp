#include "base/committer.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>

#include "base/durable_file.h"

namespace korvane::base {
namespace {

constexpr size_t kMaxBatch = 256;
constexpr size_t kSyncThreads = 4;

}  // namespace

Committer::Committer(std::filesystem::path dir, mode_t mode, std::string tmpSuffix, FreeReserve reserve)
    : dir_(std::move(dir)),
      mode_(mode),
      tmpSuffix_(std::move(tmpSuffix)),
      reserve_(reserve),
      thread_([this] { run(); }) {}

Committer::~Committer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Committer::Submit(std::string name, std::string data, Done done) {
  TrySubmit(std::move(name), std::move(data), std::move(done), SIZE_MAX, SIZE_MAX);
}

bool Committer::TrySubmit(std::string name, std::string data, Done done, size_t maxJobs, size_t maxBytes) {
  {
    std::lock_guard lock(mu_);
    if (pendingJobs_ >= maxJobs || pendingBytes_ >= maxBytes) return false;
    ++pendingJobs_;
    pendingBytes_ += data.size();
    queue_.push_back(Job{std::move(name), std::move(data), std::move(done)});
  }
  wake_.notify_one();
  return true;
}

std::expected<void, Error> Committer::Write(std::string name, std::string data) {
  std::promise<std::expected<void, Error>> result;
  auto outcome = result.get_future();
  Submit(std::move(name), std::move(data), [&result](std::expected<void, Error> r) { result.set_value(r); });
  return outcome.get();
}

void Committer::run() {
  std::vector<Job> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything queued is done
    if (queue_.size() <= kMaxBatch) {
      batch.swap(queue_);
    } else {  // bounded: every file of a batch is open at once
      std::move(queue_.begin(), queue_.begin() + kMaxBatch, std::back_inserter(batch));
      queue_.erase(queue_.begin(), queue_.begin() + kMaxBatch);
    }
    lock.unlock();
    commit(batch);
    const size_t jobs = batch.size();
    size_t bytes = 0;
    for (const Job& job : batch) bytes += job.data.size();
    batch.clear();
    lock.lock();
    pendingJobs_ -= jobs;
    pendingBytes_ -= bytes;
  }
}

std::vector<std::expected<void, Error>> Committer::checkRoom(const std::vector<Job>& batch) const {
  std::vector<std::expected<void, Error>> room(batch.size());
  struct statvfs fs {};
  if (reserve_.share <= 0 || ::statvfs(dir_.c_str(), &fs) != 0) return room;  // the writes will tell
  const uint64_t block = fs.f_frsize ? fs.f_frsize : 4096;
  const auto size = static_cast<double>(fs.f_blocks) * static_cast<double>(block);
  const uint64_t keep = std::min(reserve_.maxBytes, static_cast<uint64_t>(size * reserve_.share));
  uint64_t avail = static_cast<uint64_t>(fs.f_bavail) * block;
  for (size_t i = 0; i < batch.size(); ++i) {
    const uint64_t need = (batch[i].data.size() / block + 1) * block;  // whole blocks, and one to spare
    if (avail >= keep + need) {
      avail -= need;
      continue;
    }
    room[i] = std::unexpected(Error("write " + tmpPath(batch[i]).string() + " (" + std::to_string(keep) +
                                    " bytes kept free): " + std::strerror(ENOSPC)));
  }
  return room;
}

// Every file synced before its rename, every rename before the one directory
// sync, and no write reported done before that sync. All files are written,
// and their writeback started, before the first fsync: one journal commit
// then carries most of the batch instead of one commit per file.
void Committer::commit(std::vector<Job>& batch) {
  const std::vector<std::expected<void, Error>> room = checkRoom(batch);
  std::vector<std::expected<int, Error>> fds;
  fds.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!room[i]) {
      fds.push_back(std::unexpected(room[i].error()));
      continue;
    }
    fds.push_back(WriteUnsynced(tmpPath(batch[i]), batch[i].data, mode_));
    if (fds.back())
      ::sync_file_range(*fds.back(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: errors show in fsync
  }
  // The fsyncs run on a few threads: on a busy disk each waits on a cache
  // flush, and flushes in flight together complete together.
  std::vector<std::expected<void, Error>> results(batch.size());
  auto syncFrom = [&](size_t first, size_t step) {
    for (size_t i = first; i < batch.size(); i += step)
      results[i] = fds[i] ? SyncClose(*fds[i], tmpPath(batch[i])) : std::unexpected(fds[i].error());
  };
  const size_t helpers = std::min<size_t>(kSyncThreads, batch.size()) - 1;
  std::vector<std::jthread> threads;
  for (size_t t = 1; t <= helpers; ++t) threads.emplace_back(syncFrom, t, helpers + 1);
  syncFrom(0, helpers + 1);
  threads.clear();
  bool renamed = false;
  std::vector<bool> fresh(batch.size());  // no file of that name before
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!results[i]) continue;
    const std::filesystem::path target = dir_ / batch[i].name;
    fresh[i] = ::access(target.c_str(), F_OK) != 0;
    results[i] = RenameInto(tmpPath(batch[i]), target);
    renamed = renamed || results[i].has_value();
  }
  if (renamed) {
    const auto synced = SyncDir(dir_);
    dirSyncs_.fetch_add(1, std::memory_order_relaxed);
    // A write reported failed leaves no new file behind for a later start to
    // find: its writer was told it did not happen.
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!results[i] || synced) continue;
      if (fresh[i]) ::unlink((dir_ / batch[i].name).c_str());
      results[i] = synced;
    }
  }
  for (size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(results[i]));
}

std::filesystem::path Committer::tmpPath(const Job& job) const { return dir_ / (job.name + tmpSuffix_); }

}  // namespace korvane::base
