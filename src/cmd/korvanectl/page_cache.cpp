/*
 * Looks up and stores rendered pages under one mutex, handing out copies.
 */
#include "page_cache.h"

namespace korvane::center {

std::optional<std::string> PageCache::Find(const std::string& key, const report::FileStamp& stamp) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  // A stale entry counts as a miss and stays until Put replaces it or empties the map.
  if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.page;
}

void PageCache::Put(const std::string& key, const report::FileStamp& stamp, std::string page) {
  std::lock_guard lock(mu_);
  // Bounded: keys include the request's origin, which a client chooses.
  if (entries_.size() >= capacity_ && !entries_.contains(key)) entries_.clear();
  entries_[key] = Entry{stamp, std::move(page)};
}

}  // namespace korvane::center
