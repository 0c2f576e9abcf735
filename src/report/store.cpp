/*
 * Keeps reports as JSON files and answers lists from an in-memory index, which is filled from the
 * directory at start and extended as writes finish. A post is completed and checked, claims its
 * publish key and then its short ID, goes to the committer, and is indexed in the write's callback
 * before it is answered. Lists and counts use the index alone, while Get and Stamp go to the file.
 * mu_ guards the index and both sets of claims. A claim must be released on every way out of a
 * post, or later posts with that key or ID stay refused.
 */
#include "report/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/format.h"
#include "base/make_dirs.h"
#include "base/text.h"
#include "report/bounds.h"
#include "report/id.h"

namespace korvane::report {
namespace {

namespace fs = std::filesystem;

// Short IDs become file names: anything that could leave the directory or
// name another file is refused before the file system is touched.
bool validShort(std::string_view s) {
  // An empty ID would name the file ".json".
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::expected<std::string, base::Error> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent is "not found". One that exists but cannot be opened, or
    // whose presence cannot be checked, is a storage failure.
    if (!fs::exists(path, ec) && !ec) return std::unexpected(ErrNotFound());
    return std::unexpected(base::Error::Wrap("report: open " + path.string() + ": cannot read", ErrStorage()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::unexpected(base::Error::Wrap("report: read " + path.string() + ": read failed", ErrStorage()));
  return std::move(text).str();
}

std::expected<Report, base::Error> parseReport(std::string_view text) {
  return base::DecodeJson<Report>(text);
}

}  // namespace

std::string CanonicalShort(std::string_view shortID) { return upper(base::TrimSpace(shortID)); }

const base::Error& ErrNotFound() {
  static const base::Error err("report: not found");
  return err;
}

const base::Error& ErrStorage() {
  static const base::Error err("report: storage");
  return err;
}

const base::Error& ErrBusy() {
  static const base::Error err = base::Error::Wrap("report: 写入队列已满", ErrStorage());
  return err;
}

base::Json ToJson(const Meta& m) {
  base::Json j = base::Json::object();
  j["id"] = m.ID;
  j["short"] = m.Short;
  j["created_at"] = base::JsonTime(m.CreatedAt);
  j["title"] = m.Title;
  j["node"] = m.Node;
  j["verdict"] = m.Verdict;
  j["kind"] = m.Kind;
  j["public"] = m.Public;
  return j;
}

Meta MetaOf(const Report& r) {
  auto text = [](const std::string& s) { return std::string(IndexText(s)); };
  // The values are matched to Meta's fields by position, and most are strings, so a swapped pair
  // would still compile. Owner and PublishKey are copied unshortened because ListOwner compares
  // the owner exactly.
  return Meta{text(r.ID),          r.Short(), r.CreatedAt, text(r.Title), text(r.Node.ID),
              text(r.Verdict.Title), text(r.Verdict.Kind), r.Public, r.Owner, r.Secret,
              r.PublishKey};
}

Store::Store(fs::path dir, Clock now, IDSource newID, QueueLimits limits)
    : dir_(std::move(dir)),
      now_(std::move(now)),
      newID_(std::move(newID)),
      limits_(limits),
      committer_(std::make_unique<base::Committer>(dir_, 0644, ".tmp", limits.reserve)) {}

std::expected<std::unique_ptr<Store>, base::Error> NewStore(const fs::path& dir, Store::Clock now,
                                                            Store::IDSource newID, QueueLimits limits) {
  if (!newID) newID = [](const base::Time& t) { return NewID(t); };
  if (auto made = base::MakeDirs(dir, 0755); !made) return std::unexpected(made.error());
  auto store = std::make_unique<Store>(dir, std::move(now), std::move(newID), limits);
  // The index is filled before the store is handed out, so no post runs against a partial one.
  if (auto r = store->reload(); !r) return std::unexpected(r.error());
  return store;
}

// Rebuilds index_ and byKey_ from the files. A file that cannot be read or parsed is skipped
// rather than stopping the start; its name still counts as taken, because reserve also looks on
// disk.
std::expected<void, base::Error> Store::reload() {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return std::unexpected(base::Error("open " + dir_.string() + ": " + ec.message()));
  std::unique_lock lock(mu_);
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) continue;
    // A temporary file is a write that was never acknowledged (the center
    // stopped mid-way); nothing is writing yet, so it can go.
    if (name.ends_with(".json.tmp")) fs::remove(entry.path(), ec);
    if (!name.ends_with(".json")) continue;
    auto text = readFile(entry.path());
    if (!text) continue;
    auto r = parseReport(*text);
    if (!r) continue;
    indexLocked(r->Short(), *r);
  }
  return {};
}

namespace {

// Owner "u1" with publish key "k7" gives "u1", a newline, "k7". Without a publish key the result
// is empty, which turns the duplicate check off.
std::string keyOf(const Report& r) { return r.PublishKey.empty() ? "" : r.Owner + "\n" + r.PublishKey; }

}  // namespace

// The caller must hold mu_ exclusively. An entry already under this short ID is replaced.
void Store::indexLocked(const std::string& shortID, const Report& r) {
  index_[shortID] = MetaOf(r);
  if (const std::string key = keyOf(r); !key.empty()) byKey_[key] = shortID;
}

// Checks writes under way first, then finished ones. The write callback moves a key from
// keysWriting_ to byKey_ under one lock, so a second post cannot slip in between. Finding an
// earlier report claims nothing.
std::expected<std::string, base::Error> Store::claimKey(const std::string& key) {
  std::unique_lock lock(mu_);
  if (keysWriting_.contains(key)) return std::unexpected(ErrBusy());
  if (auto it = byKey_.find(key); it != byKey_.end()) return it->second;
  keysWriting_.insert(key);
  return std::string();
}

// Completes the ID and claims its short form, so no two writers share a file.
std::expected<std::string, base::Error> Store::reserve(Report& r) {
  std::unique_lock lock(mu_);
  // An ID that came with the report gets a single try; only a drawn one is replaced by another, up
  // to 64 times.
  const bool draw = r.ID.empty();
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (draw) r.ID = newID_(r.CreatedAt);
    const std::string shortID = r.Short();
    if (!validShort(shortID))
      return std::unexpected(
          base::Error::Wrap(base::Sprintf("report: bad id %s", r.ID.c_str()), ErrStorage()));
    std::error_code ec;
    const bool taken = index_.contains(shortID) || fs::exists(dir_ / (shortID + ".json"), ec);
    // A drawn ID must be new both in the index and on disk. A given one may name a stored report,
    // whose file is then written again, but not one whose write is still under way.
    if (!writing_.contains(shortID) && (!draw || !taken)) {
      writing_.insert(shortID);
      return shortID;
    }
    if (!draw)
      return std::unexpected(base::Error::Wrap("report: " + shortID + " is being written", ErrStorage()));
  }
  return std::unexpected(base::Error::Wrap("report: no free id", ErrStorage()));
}

void Store::PutAsync(Report r, Stored done) {
  if (r.Schema.empty()) r.Schema = kSchema;
  if (r.CreatedAt.IsZero()) r.CreatedAt = now_();
  // Schema and time are filled in first, so the check sees them as they will be stored. An ID
  // still to be drawn is empty at this point.
  if (auto ok = r.Publishable(); !ok) return done(std::unexpected(ok.error()));
  const std::string key = keyOf(r);
  if (!key.empty()) {
    auto earlier = claimKey(key);
    if (!earlier) return done(std::unexpected(earlier.error()));
    if (!earlier->empty()) {
      // Get reads the file without holding mu_. Only "not found" lets the post go on; another read
      // error is returned, since the earlier report may still be there and storing again would
      // duplicate it.
      auto stored = Get(*earlier);
      if (stored || !base::Is(stored.error(), ErrNotFound())) return done(std::move(stored));
      std::unique_lock lock(mu_);  // its file was removed: this post stores it anew
      byKey_.erase(key);
      keysWriting_.insert(key);
    }
  }
  auto shortID = reserve(r);
  if (!shortID) {
    std::unique_lock lock(mu_);
    keysWriting_.erase(key);
    return done(std::unexpected(shortID.error()));
  }
  // The text must be made before r is moved into the callback below.
  std::string text = base::DumpJson(ToJson(r), 2);
  // `done` is shared: it is still needed when the queue refuses the write.
  auto answer = std::make_shared<Stored>(std::move(done));
  auto written = [this, id = *shortID, key, r = std::move(r), answer](std::expected<void, base::Error> w) {
    {
      // The claims end and the index entry appears under one lock, so the ID and key are never
      // seen as free in between. The block ends before the answer, so `done` may call List or
      // Count, which lock mu_ themselves.
      std::unique_lock lock(mu_);
      writing_.erase(id);
      keysWriting_.erase(key);
      if (w) indexLocked(id, r);
    }
    if (!w) return (*answer)(std::unexpected(base::Error::Wrap(w.error().Message(), ErrStorage())));
    (*answer)(r);
  };
  if (committer_->TrySubmit(*shortID + ".json", std::move(text), std::move(written), limits_.writes,
                            limits_.bytes))
    return;
  {
    // The write was not queued, so the claims are released here instead of in the callback, and
    // before the answer, so a retry is not refused because of them.
    std::unique_lock lock(mu_);
    writing_.erase(*shortID);
    keysWriting_.erase(key);
  }
  (*answer)(std::unexpected(ErrBusy()));
}

std::expected<Report, base::Error> Store::Get(std::string_view shortID) const {
  const std::string key = CanonicalShort(shortID);
  if (!validShort(key)) return std::unexpected(ErrNotFound());
  auto text = readFile(dir_ / (key + ".json"));
  if (!text) return std::unexpected(text.error());
  auto r = parseReport(*text);
  if (!r)
    return std::unexpected(base::Error::Wrap(
        base::Sprintf("report %s: %s", key.c_str(), r.error().Message().c_str()), r.error()));
  return r;
}

std::expected<FileStamp, base::Error> Store::Stamp(std::string_view shortID) const {
  const std::string key = CanonicalShort(shortID);
  if (!validShort(key)) return std::unexpected(ErrNotFound());
  struct stat st {};
  if (::stat((dir_ / (key + ".json")).c_str(), &st) != 0) return std::unexpected(ErrNotFound());
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. A file replaced
  // within the same second can thus still get a different stamp.
  return FileStamp{st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// `keep` runs under the shared lock, so it must not lock mu_. Matches are copied out, and sorting
// happens after the lock is released.
std::vector<Meta> Store::collect(const std::function<bool(const Meta&)>& keep, int limit) const {
  std::vector<Meta> out;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, m] : index_)
      if (keep(m)) out.push_back(m);
  }
  std::sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return a.CreatedAt > b.CreatedAt; });
  // Cut after sorting, so the newest stay: limit 2 of 5 matches keeps the two latest, while limit
  // 10 of 5 returns all five.
  if (limit > 0 && static_cast<size_t>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  return out;
}

std::expected<std::vector<Meta>, base::Error> Store::List(bool publicOnly, int limit) const {
  return collect([publicOnly](const Meta& m) { return !publicOnly || m.Public; }, limit);
}

std::expected<std::vector<Meta>, base::Error> Store::ListOwner(std::string_view owner, int limit) const {
  // Without this, an empty owner would match every report stored without one.
  if (owner.empty()) return std::vector<Meta>{};
  return collect([owner](const Meta& m) { return m.Owner == owner; }, limit);
}

std::expected<size_t, base::Error> Store::Count() const {
  std::shared_lock lock(mu_);
  return index_.size();
}

}  // namespace korvane::report
