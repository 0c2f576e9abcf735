#pragma once
// Where the center keeps published reports: a directory of files (Store, the
// default) or a database that several centers share. Handlers see only this.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Identifies one version of a stored report, so a copy made from it can be
// checked for staleness without reading the report.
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
// The cause of every failure on the center's side (disk, database, no free
// ID, a full write queue): the caller answers 503, never the report's fault.
const base::Error& ErrStorage();
// "report: 写入队列已满": more writes wait than the queue holds (also ErrStorage).
const base::Error& ErrBusy();

class Reports {
 public:
  using Stored = std::function<void(std::expected<Report, base::Error>)>;

  virtual ~Reports() = default;

  // Completes (schema, created_at, a fresh ID when it has none), validates and
  // stores a report. `done` runs at once for a refused report, else once the
  // report is durable, on a thread of the store's own. A report whose owner
  // and publish key match a stored one is answered with that one, not stored again.
  virtual void PutAsync(Report r, Stored done) = 0;
  // PutAsync, waiting for its answer.
  std::expected<Report, base::Error> Put(Report r);
  // One report by its short ID (blanks around and case do not matter).
  virtual std::expected<Report, base::Error> Get(std::string_view shortID) const = 0;
  // The version of the report Get would read, under the same name rules.
  virtual std::expected<FileStamp, base::Error> Stamp(std::string_view shortID) const = 0;
  // Newest first; limit <= 0 means all. An error Is ErrStorage.
  virtual std::expected<std::vector<Meta>, base::Error> List(bool publicOnly, int limit) const = 0;
  virtual std::expected<std::vector<Meta>, base::Error> ListOwner(std::string_view owner, int limit) const = 0;
  // How many reports the store holds; an error when it cannot tell (a
  // database that does not answer), never a made-up 0.
  virtual std::expected<size_t, base::Error> Count() const = 0;
};

}  // namespace korvane::report
