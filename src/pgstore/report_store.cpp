/*
 * Queues posted reports and lets one thread insert them in batches over a connection of its own,
 * while reads go through the pool. PutAsync checks and queues a report, writeLoop takes a batch,
 * writeBatch sends it, and settle turns each row count into an answer or a new attempt under
 * another ID. The callback runs on the posting thread when a report is turned away at once,
 * otherwise on the writer thread, where a slow one delays later batches. The mutex covers the
 * queue and the stop flag, not the database work.
 */
#include "pgstore/report_store.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "report/id.h"

namespace korvane::pgstore {
namespace {

// Counts every ID drawn for one report, the first included, so a report is given up when its 64th
// ID is taken too.
constexpr int kMaxDraws = 64;

// Nothing is inserted when the short ID is taken, or when the owner already
// has a report under this publish key (settle tells the two apart).
constexpr const char* kInsert =
    "INSERT INTO reports (short, id, created_ns, created_at, title, node, verdict, kind, public, owner, "
    "secret, doc, publish_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
    "ON CONFLICT DO NOTHING";

// metas reads these columns by position, so a change in their order must be made there as well.
// The trailing space lets a WHERE or ORDER BY be appended.
constexpr const char* kMetaColumns =
    "SELECT id, short, created_at, title, node, verdict, kind, public, owner, secret FROM reports ";

// The same names the file store accepts: nothing else is ever stored.
bool validShort(std::string_view s) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xE6 would be negative there and
  // pass for a control character.
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

// The calls fill $1 to $13 in order and must match the column list of kInsert. The creation time
// is stored twice: as nanoseconds, which the lists sort by, and as text, which metas reads back.
Statement ReportInsert(const report::Report& r) {
  const report::Meta m = report::MetaOf(r);
  Params p;
  p.Text(m.Short).Text(m.ID).Int(r.CreatedAt.UnixNanos()).Text(r.CreatedAt.RFC3339());
  p.Text(m.Title).Text(m.Node).Text(m.Verdict).Text(m.Kind).Bool(m.Public).Text(m.Owner).Text(m.Secret);
  p.Text(base::DumpJson(report::ToJson(r), 2)).Text(r.PublishKey);
  return Statement{kInsert, std::move(p)};
}

namespace {

// Takes the outcome of Exec as it is, so both list methods can hand their query straight in. A
// time that does not parse leaves the field at its default instead of failing the list.
std::expected<std::vector<report::Meta>, base::Error> metas(const std::expected<Result, base::Error>& rows) {
  if (!rows) return std::unexpected(StorageError("report", rows.error(), report::ErrStorage()));
  std::vector<report::Meta> out;
  out.reserve(static_cast<size_t>(rows->Rows()));
  for (int i = 0; i < rows->Rows(); ++i) {
    report::Meta m;
    m.ID = rows->Text(i, 0);
    m.Short = rows->Text(i, 1);
    if (auto t = base::Time::ParseRFC3339(rows->Text(i, 2))) m.CreatedAt = *t;
    m.Title = rows->Text(i, 3);
    m.Node = rows->Text(i, 4);
    m.Verdict = rows->Text(i, 5);
    m.Kind = rows->Text(i, 6);
    m.Public = rows->Bool(i, 7);
    m.Owner = rows->Text(i, 8);
    m.Secret = rows->Text(i, 9);
    out.push_back(std::move(m));
  }
  return out;
}

// Appends the limit as the last value, so LIMIT must use the highest number in the statement: $1
// in List, $2 after the owner in ListOwner.
Params limitParam(Params p, int limit) {
  if (limit > 0) return std::move(p.Int(limit));
  return std::move(p.Null());  // LIMIT NULL: all
}

}  // namespace

// The writer thread starts during construction, so the members it uses must be declared before
// thread_.
ReportStore::ReportStore(Pool& pool, Clock now, IDSource newID, size_t maxQueue)
    : pool_(pool),
      now_(std::move(now)),
      newID_(newID ? std::move(newID) : [](const base::Time& t) { return report::NewID(t); }),
      maxQueue_(maxQueue),
      thread_([this] { writeLoop(); }) {}

// Reports already queued are still written and answered before the join returns, because writeLoop
// ends only on an empty queue.
ReportStore::~ReportStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void ReportStore::PutAsync(report::Report r, Stored done) {
  if (r.Schema.empty()) r.Schema = report::kSchema;
  // Set before an ID is drawn, since newID_ takes the creation time.
  if (r.CreatedAt.IsZero()) r.CreatedAt = now_();
  if (auto ok = r.Publishable(); !ok) return done(std::unexpected(ok.error()));
  pending p{std::move(r), std::move(done), false, 0};
  // Only a report that came without an ID may be given another one when its short ID is taken;
  // settle relies on `drawn` for this.
  if (p.r.ID.empty()) {
    p.drawn = true;
    p.r.ID = newID_(p.r.CreatedAt);
    p.draws = 1;
  }
  if (!validShort(p.r.Short()))
    return p.done(std::unexpected(
        base::Error::Wrap(base::Sprintf("report: bad id %s", p.r.ID.c_str()), report::ErrStorage())));
  {
    std::lock_guard lock(mu_);
    if (queue_.size() < maxQueue_ && !stopping_) {
      queue_.push_back(std::move(p));
      ready_.notify_one();
      return;
    }
  }
  // Reached when the queue is full or the store is stopping. The lock is already released, so the
  // callback may call the store again.
  p.done(std::unexpected(report::ErrBusy()));
}

void ReportStore::writeLoop() {
  for (;;) {
    std::deque<pending> batch;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every post is answered
      // The batch is moved out under the lock and written without it, so posts keep queueing while
      // the database works. Whatever piled up meanwhile, up to kMaxBatch, shares the next round
      // trip.
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    writeBatch(batch);
  }
}

void ReportStore::writeBatch(std::deque<pending>& batch) {
  // A writer connection that broke is replaced by the next batch. If connecting fails, the whole
  // batch is answered with a storage error and not queued again.
  if (!writer_ || !writer_->Ok()) {
    writer_.reset();
    auto c = Conn::Open(pool_.Conninfo());
    if (!c) {
      for (pending& p : batch) p.done(std::unexpected(StorageError("report", c.error(), report::ErrStorage())));
      return;
    }
    writer_ = std::move(*c);
  }
  std::vector<Statement> inserts;
  inserts.reserve(batch.size());
  for (const pending& p : batch) inserts.push_back(ReportInsert(p.r));
  auto results = writer_->Batch(inserts);
  if (results) {
    // Results come in the order of the statements, so index i means the same report in batch,
    // inserts and results.
    for (size_t i = 0; i < batch.size(); ++i) settle(batch[i], (*results)[i]);
    return;
  }
  if (!writer_->Ok()) {
    // Lost mid-way: none of them is known to be committed, so none is a 200.
    for (pending& p : batch) p.done(std::unexpected(StorageError("report", results.error(), report::ErrStorage())));
    return;
  }
  // One statement the database refused rolled back the others: each goes
  // again on its own, so one bad post cannot cost the rest.
  for (size_t i = 0; i < batch.size(); ++i) settle(batch[i], writer_->Exec(inserts[i].sql, inserts[i].params));
}

// Answers the post or queues it again. One affected row means stored; zero means a conflict, with
// the publish key taken or the short ID taken.
void ReportStore::settle(pending& p, const std::expected<Result, base::Error>& inserted) {
  if (!inserted) return p.done(std::unexpected(StorageError("report", inserted.error(), report::ErrStorage())));
  if (inserted->Affected() == 1) return p.done(std::move(p.r));
  // The key is looked up before a new ID is drawn. A repeated post gets the earlier report as its
  // answer; otherwise it would draw ID after ID and meet the same key conflict each time.
  if (!p.r.PublishKey.empty()) {
    auto earlier = byKey(p.r.Owner, p.r.PublishKey);
    if (!earlier) return p.done(std::unexpected(earlier.error()));
    if (*earlier) return p.done(std::move(**earlier));
  }
  const std::string shortID = p.r.Short();
  if (!p.drawn)
    return p.done(std::unexpected(base::Error::Wrap("report: " + shortID + " exists", report::ErrStorage())));
  if (p.draws >= kMaxDraws) return p.done(std::unexpected(base::Error::Wrap("report: no free id", report::ErrStorage())));
  p.r.ID = newID_(p.r.CreatedAt);
  ++p.draws;
  std::lock_guard lock(mu_);
  // No wake-up is needed, since settle runs on the writer thread, which looks at the queue next.
  // The queue limit and the stop flag are not applied, so a report once accepted is still answered
  // during shutdown.
  queue_.push_front(std::move(p));
}

std::expected<report::Report, base::Error> ReportStore::Get(std::string_view shortID) const {
  const std::string key = report::CanonicalShort(shortID);
  // A name that could not have been stored is answered as not found without a query.
  if (!validShort(key)) return std::unexpected(report::ErrNotFound());
  auto rows = pool_.Exec("SELECT doc FROM reports WHERE short = $1", Params().Text(key));
  if (!rows) return std::unexpected(StorageError("report", rows.error(), report::ErrStorage()));
  if (rows->Rows() == 0) return std::unexpected(report::ErrNotFound());
  auto r = base::DecodeJson<report::Report>(rows->Text(0, 0));
  if (!r)
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("report %s: %s", key.c_str(), r.error().Message().c_str()), r.error()));
  return r;
}

// An empty optional means no such report, an error that the look-up failed; settle must not draw a
// new ID in the second case.
std::expected<std::optional<report::Report>, base::Error> ReportStore::byKey(const std::string& owner,
                                                                           const std::string& key) const {
  auto rows = pool_.Exec("SELECT doc FROM reports WHERE owner = $1 AND publish_key = $2",
                         std::move(Params().Text(owner).Text(key)));
  if (!rows) return std::unexpected(StorageError("report", rows.error(), report::ErrStorage()));
  if (rows->Rows() == 0) return std::nullopt;
  auto r = base::DecodeJson<report::Report>(rows->Text(0, 0));
  if (!r) return std::unexpected(base::Error::Wrap("report: " + r.error().Message(), report::ErrStorage()));
  return std::move(*r);
}

// Makes no query: a well-formed name gets an empty stamp even when no such report exists, so
// success here does not prove that Get will find it.
std::expected<report::FileStamp, base::Error> ReportStore::Stamp(std::string_view shortID) const {
  if (!validShort(report::CanonicalShort(shortID))) return std::unexpected(report::ErrNotFound());
  return report::FileStamp{};
}

std::expected<std::vector<report::Meta>, base::Error> ReportStore::List(bool publicOnly, int limit) const {
  // Only fixed text is joined into the SQL; the limit travels as a parameter. List(true, 20) asks
  // for the 20 newest public reports, List(false, 0) for all.
  const std::string where = publicOnly ? "WHERE public " : "";
  return metas(pool_.Exec(kMetaColumns + where + "ORDER BY created_ns DESC LIMIT $1", limitParam({}, limit)));
}

std::expected<std::vector<report::Meta>, base::Error> ReportStore::ListOwner(std::string_view owner,
                                                                             int limit) const {
  // Reports without an owner are stored with an empty one, so without this check an empty name
  // would list all of those.
  if (owner.empty()) return std::vector<report::Meta>{};
  return metas(pool_.Exec(std::string(kMetaColumns) + "WHERE owner = $1 ORDER BY created_ns DESC LIMIT $2",
                          limitParam(std::move(Params().Text(owner)), limit)));
}

std::expected<size_t, base::Error> ReportStore::Count() const {
  auto n = CountRows(pool_, "SELECT count(*) FROM reports");
  if (!n) return std::unexpected(base::Error::Wrap("report: count", n.error()));
  // A row count is not negative, so the cast keeps its value.
  return static_cast<size_t>(*n);
}

}  // namespace korvane::pgstore
