#pragma once
// Durable writes into one directory that share its flush (group commit).
// Writers queue; one disk thread takes everything queued as a batch, writes
// and fsyncs each file under a temporary name, renames them into place,
// fsyncs the directory once, and only then reports each write done. Posts
// that arrive together thus pay one directory flush instead of one each.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace korvane::base {

// Room a writer leaves free on its file system, so that the small files of
// others there (accounts, the node table) can still be saved once it has
// filled the rest: the smaller of `share` of the file system and `maxBytes`.
struct FreeReserve {
  double share = 0;
  uint64_t maxBytes = 0;
};

class Committer {
 public:
  using Done = std::function<void(std::expected<void, Error>)>;

  // Files land in `dir` with `mode`; a file being written carries `tmpSuffix`.
  // A write that would leave less than `reserve` free fails as if the disk
  // were full, before any byte is written.
  Committer(std::filesystem::path dir, mode_t mode, std::string tmpSuffix = ".tmp", FreeReserve reserve = {});
  // Finishes every queued write, then stops the disk thread.
  ~Committer();
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // Queues `data` for the file `name` in the directory. `done` runs on the disk
  // thread once the file and its directory entry are on disk, or with the
  // error that stopped them (the temporary file is then gone).
  void Submit(std::string name, std::string data, Done done);
  // Submit while fewer than `maxJobs` writes holding less than `maxBytes` wait
  // or are being written; otherwise false, with nothing queued and `done` not run.
  bool TrySubmit(std::string name, std::string data, Done done, size_t maxJobs, size_t maxBytes);
  // Submit, waiting for the outcome.
  std::expected<void, Error> Write(std::string name, std::string data);

  // Directory fsyncs so far: fewer than the writes when batches formed.
  uint64_t DirSyncs() const { return dirSyncs_.load(std::memory_order_relaxed); }

 private:
  struct Job {
    std::string name, data;
    Done done;
  };
  void run();
  void commit(std::vector<Job>& batch);
  std::filesystem::path tmpPath(const Job& job) const;
  // Per job of the batch, the refusal of one the reserve leaves no room for.
  std::vector<std::expected<void, Error>> checkRoom(const std::vector<Job>& batch) const;

  const std::filesystem::path dir_;
  const mode_t mode_;
  const std::string tmpSuffix_;
  const FreeReserve reserve_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Job> queue_;
  size_t pendingJobs_ = 0, pendingBytes_ = 0;  // queued or in the batch being written
  bool stopping_ = false;
  std::atomic<uint64_t> dirSyncs_{0};
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace korvane::base
