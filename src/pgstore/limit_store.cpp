/*
 * Judges and records hits in one SQL statement and keeps recent verdicts in memory. Allow writes
 * to the table and stores whether the key is now full; Full asks that cache through KnownFull
 * first and queries only on a miss. The cache and the time of the last complaint share one mutex,
 * which is not held during database calls. When the database fails, both let the client through
 * and leave the cache as it was.
 */
#include "pgstore/limit_store.h"

#include "base/log.h"

namespace korvane::pgstore {
namespace {

int64_t nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Hits after the cutoff count; the new one is added only while fewer than
// the limit do. No row back means refused.
constexpr const char* kAllow =
    "INSERT INTO rate_hits AS h (key, hits, last_ns) VALUES ($1, ARRAY[$2::bigint], $2) "
    "ON CONFLICT (key) DO UPDATE SET "
    "hits = array(SELECT x FROM unnest(h.hits) x WHERE x > $3 ORDER BY x) || $2::bigint, last_ns = $2 "
    "WHERE (SELECT count(*) FROM unnest(h.hits) x WHERE x > $3) < $4 "
    "RETURNING cardinality(h.hits)";

}  // namespace

LimitStore::LimitStore(Pool& pool, Now now, size_t maxKeys) : pool_(pool), now_(std::move(now)), maxKeys_(maxKeys) {}

// Limit and window belong to the key because the same client may be judged under several limits,
// and a verdict holds for just one of them.
std::string LimitStore::cacheKey(const std::string& key, int limit, Window window) {
  return key + '\n' + std::to_string(limit) + '\n' + std::to_string(window.count());
}

void LimitStore::remember(const std::string& key, bool full) const {
  std::lock_guard lock(mu_);
  // A new key arriving at a full cache empties it whole; that costs extra look-ups, not
  // correctness, since the table holds the hits.
  if (known_.size() >= kFullCacheKeys && !known_.contains(key)) known_.clear();
  known_[key] = known{full, now_()};
}

void LimitStore::complain(const base::Error& err) const {
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // At most one line in ten seconds, whatever the key, so an outage does not flood the log.
    if (now - lastComplaint_ < std::chrono::seconds(10)) return;
    lastComplaint_ = now;
  }
  base::Logf("limits: %s", err.Message().c_str());
}

bool LimitStore::Allow(const std::string& key, int limit, Window window) {
  // Needed before the statement: its plain INSERT for a new key does not check the limit and would
  // let the first hit through.
  if (limit <= 0) return false;
  const auto now = now_();
  const int64_t at = nanos(now);
  const int64_t cutoff = at - std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
  // With limit 3, window 60 and hits 10, 50, 55, a hit at 100 has cutoff 40: two still count, so
  // the array becomes 50, 55, 100 and the key is marked full. A hit at 105 then finds three and
  // gets no row.
  auto r = pool_.Exec(kAllow, Params().Text(key).Int(at).Int(cutoff).Int(limit));
  if (!r) {
    complain(r.error());
    return true;
  }
  const bool allowed = r->Rows() == 1;
  remember(cacheKey(key, limit, window), !allowed || r->Int(0, 0) >= limit);
  return allowed;
}

std::optional<bool> LimitStore::KnownFull(const std::string& key, int limit, Window window) const {
  if (limit <= 0) return true;
  const std::string ck = cacheKey(key, limit, window);
  const auto now = now_();
  std::lock_guard lock(mu_);
  auto it = known_.find(ck);
  // An entry dated in the future, after the wall clock was set back, is ignored; otherwise it
  // could outlive its second.
  if (it != known_.end() && now - it->second.at < kFullCacheLife && now >= it->second.at) return it->second.full;
  return std::nullopt;
}

bool LimitStore::Full(const std::string& key, int limit, Window window) const {
  if (auto known = KnownFull(key, limit, window)) return *known;
  const auto now = now_();
  const int64_t cutoff = nanos(now) - std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
  auto r = pool_.Exec("SELECT count(*) FROM rate_hits h, unnest(h.hits) x WHERE h.key = $1 AND x > $2",
                      Params().Text(key).Int(cutoff));
  if (!r) {
    complain(r.error());
    return false;
  }
  const bool full = r->Int(0, 0) >= limit;
  remember(cacheKey(key, limit, window), full);
  return full;
}

// The window applies to every key in the table, so it must be at least as long as the longest one
// in use, or hits that still count are deleted. The second statement sees the first one's
// deletions: with a cap of 100000 and 100003 keys left, the three hit longest ago go.
void LimitStore::Sweep(Window window) {
  const int64_t cutoff = nanos(now_()) - std::chrono::duration_cast<std::chrono::nanoseconds>(window).count();
  // Keys whose newest hit left the window go; past the cap, those hit longest ago.
  auto r = pool_.Batch({{"DELETE FROM rate_hits WHERE last_ns <= $1", std::move(Params().Int(cutoff))},
                        {"DELETE FROM rate_hits WHERE key IN (SELECT key FROM rate_hits ORDER BY last_ns DESC "
                         "OFFSET $1)",
                         std::move(Params().Int(static_cast<int64_t>(maxKeys_)))}});
  if (!r) complain(r.error());
}

}  // namespace korvane::pgstore
