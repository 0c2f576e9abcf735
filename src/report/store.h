#pragma once
// The center's report store: one JSON file per report, named by its short ID,
// plus an in-memory index of small Meta entries for the lists.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/committer.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "report/report.h"
#include "report/reports.h"

namespace korvane::report {

// Writes waiting for the disk at most, and the bytes they may hold: beyond
// them a post is refused at once instead of holding memory while the disk lags.
// Reports also leave some of the disk free: the accounts and the node table
// can still be saved, and logins keep working, when reports have filled it.
struct QueueLimits {
  size_t writes = 1024;
  size_t bytes = 256 << 20;
  base::FreeReserve reserve{0.02, 64 << 20};
};

class Store : public Reports {
 public:
  using Clock = std::function<base::Time()>;
  using IDSource = std::function<std::string(const base::Time&)>;

  Store(std::filesystem::path dir, Clock now, IDSource newID, QueueLimits limits = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // `done` runs on the disk thread once the file and its directory entry are
  // durable. Reports stored together share one directory flush.
  void PutAsync(Report r, Stored done) override;
  // Reads one report by its short ID (blanks around and case do not matter).
  std::expected<Report, base::Error> Get(std::string_view shortID) const override;
  // The stamp of the file Get would read.
  std::expected<FileStamp, base::Error> Stamp(std::string_view shortID) const override;
  std::expected<std::vector<Meta>, base::Error> List(bool publicOnly, int limit) const override;
  std::expected<std::vector<Meta>, base::Error> ListOwner(std::string_view owner, int limit) const override;
  std::expected<size_t, base::Error> Count() const override;

 private:
  friend std::expected<std::unique_ptr<Store>, base::Error> NewStore(const std::filesystem::path&,
                                                                     Store::Clock, Store::IDSource,
                                                                     QueueLimits);
  std::expected<void, base::Error> reload();
  std::expected<std::string, base::Error> reserve(Report& r);
  // The short ID an earlier post with this key stored, or empty once the key
  // is claimed for this write; ErrBusy while another write holds it.
  std::expected<std::string, base::Error> claimKey(const std::string& key);
  void indexLocked(const std::string& shortID, const Report& r);
  std::vector<Meta> collect(const std::function<bool(const Meta&)>& keep, int limit) const;

  std::filesystem::path dir_;
  Clock now_;
  IDSource newID_;
  QueueLimits limits_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Meta> index_;
  std::set<std::string> writing_;  // short IDs whose file is being written
  std::map<std::string, std::string> byKey_;  // owner, newline, publish key -> short ID
  std::set<std::string> keysWriting_;          // keys of the writes under way
  // Last: stopped first, while what its callbacks touch still exists.
  std::unique_ptr<base::Committer> committer_;
};

// Creates the directory (mode 0755) when missing and loads the index from it.
std::expected<std::unique_ptr<Store>, base::Error> NewStore(const std::filesystem::path& dir,
                                                            Store::Clock now = base::Time::Now,
                                                            Store::IDSource newID = nullptr,
                                                            QueueLimits limits = {});

}  // namespace korvane::report
