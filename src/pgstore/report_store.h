#pragma once
// Published reports in PostgreSQL: the document as the file store writes it,
// plus the columns the lists need. Posts queue for one writer that stores
// whatever has gathered in one pipelined transaction, so concurrent posts
// share a commit (as the file store's posts share a directory flush); each
// is answered once that commit is durable.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pgstore/pool.h"
#include "report/reports.h"

namespace korvane::pgstore {

inline constexpr size_t kMaxBatch = 256;

// The statement that stores `r` unless its short ID is taken (then it
// touches no row).
Statement ReportInsert(const report::Report& r);

class ReportStore : public report::Reports {
 public:
  using Clock = std::function<base::Time()>;
  using IDSource = std::function<std::string(const base::Time&)>;

  // `pool` serves the reads; the writer keeps a connection of its own.
  // `maxQueue` posts may wait; past them a post is refused as busy.
  ReportStore(Pool& pool, Clock now = base::Time::Now, IDSource newID = nullptr, size_t maxQueue = 1024);
  ~ReportStore() override;

  void PutAsync(report::Report r, Stored done) override;
  std::expected<report::Report, base::Error> Get(std::string_view shortID) const override;
  // Rows are never rewritten, so every stored report has one version.
  std::expected<report::FileStamp, base::Error> Stamp(std::string_view shortID) const override;
  std::expected<std::vector<report::Meta>, base::Error> List(bool publicOnly, int limit) const override;
  std::expected<std::vector<report::Meta>, base::Error> ListOwner(std::string_view owner,
                                                                  int limit) const override;
  std::expected<size_t, base::Error> Count() const override;

 private:
  struct pending {
    report::Report r;
    Stored done;
    bool drawn = false;  // the ID was drawn here, so a taken one is drawn again
    int draws = 0;
  };
  void writeLoop();
  void writeBatch(std::deque<pending>& batch);
  // Settles one post by its insert's outcome; a drawn ID that was taken goes back to the queue.
  void settle(pending& p, const std::expected<Result, base::Error>& inserted);
  // The owner's report stored under this publish key, if there is one.
  std::expected<std::optional<report::Report>, base::Error> byKey(const std::string& owner,
                                                                 const std::string& key) const;

  Pool& pool_;
  Clock now_;
  IDSource newID_;
  const size_t maxQueue_;
  std::unique_ptr<Conn> writer_;  // the writer thread's own
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<pending> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace korvane::pgstore
