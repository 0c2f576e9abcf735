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

namespace korvane::report {

// The index entry of a stored report and the element of every report list.
struct Meta {
  std::string ID;
  std::string Short;
  base::Time CreatedAt;
  std::string Title;
  std::string Node;     // node.id
  std::string Verdict;  // verdict.title
  std::string Kind;     // verdict.kind
  bool Public = false;
  std::string Owner;   // kept for ListOwner, never written
  std::string Secret;  // a private report's link secret (the owner's own links), never written
  std::string PublishKey;  // never written
  friend bool operator==(const Meta&, const Meta&) = default;
};

base::Json ToJson(const Meta& m);
Meta MetaOf(const Report& r);

// Identifies one version of a report file, so a copy made from it can be
// checked for staleness without reading the file.
struct FileStamp {
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNanos = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The form a short ID is filed under: blanks around removed, upper case.
std::string CanonicalShort(std::string_view shortID);

// "report: not found": the caller answers 404.
const base::Error& ErrNotFound();
// The cause of every failure on the center's side (disk, no free ID, a full
// write queue): the caller answers 503, never the report's fault.
const base::Error& ErrStorage();
// "report: 写入队列已满": more writes wait than the queue holds (also ErrStorage).
const base::Error& ErrBusy();

// Writes waiting for the disk at most, and the bytes they may hold: beyond
// them a post is refused at once instead of holding memory while the disk lags.
// Reports also leave some of the disk free: the accounts and the node table
// can still be saved, and logins keep working, when reports have filled it.
struct QueueLimits {
  size_t writes = 1024;
  size_t bytes = 256 << 20;
  base::FreeReserve reserve{0.02, 64 << 20};
};

class Store {
 public:
  using Clock = std::function<base::Time()>;
  using IDSource = std::function<std::string(const base::Time&)>;

  Store(std::filesystem::path dir, Clock now, IDSource newID, QueueLimits limits = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  using Stored = std::function<void(std::expected<Report, base::Error>)>;

  // Completes, validates and stores a report; answers only once the file is
  // durable. Returns the report with its final ID.
  std::expected<Report, base::Error> Put(Report r);
  // Put without waiting: `done` runs at once for a refused report, else on the
  // disk thread once the file and its directory entry are durable. Reports
  // stored together share one directory flush. A report whose owner and
  // publish key match a stored one is answered with that one, not stored again.
  void PutAsync(Report r, Stored done);
  // Reads one report by its short ID (blanks around and case do not matter).
  std::expected<Report, base::Error> Get(std::string_view shortID) const;
  // The stamp of the file Get would read, under the same name rules.
  std::expected<FileStamp, base::Error> Stamp(std::string_view shortID) const;
  // Newest first; limit <= 0 means all.
  std::vector<Meta> List(bool publicOnly, int limit) const;
  std::vector<Meta> ListOwner(std::string_view owner, int limit) const;
  size_t Count() const;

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
