/*
 * Keeps pages in a list ordered by use, with a hash index from key to list position; one mutex
 * guards both and the byte total. Find moves a hit to the front, Put inserts there and then evicts
 * from the back until the total fits.
 */
#include "center/page_cache.h"

namespace korvane::center {

std::string PageKey(std::string_view shortID, std::string_view origin, bool mail) {
  std::string key = report::CanonicalShort(shortID);
  key += '\n';
  key += origin;
  if (mail) key += "\nmail";
  return key;
}

std::optional<std::string> PageCache::Find(const std::string& key, const report::FileStamp& stamp) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  if (!(it->second->stamp == stamp)) {
    dropLocked(it->second);  // made from an older file: never right again
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->page;
}

void PageCache::Put(const std::string& key, const report::FileStamp& stamp, std::string page) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) dropLocked(it->second);
  Entry entry{key, stamp, std::move(page)};
  // The old entry is already gone, so an oversized page leaves its key empty. With the default 64
  // MiB the limit is 16 MiB.
  if (entry.Bytes() > maxBytes_ / 4) return;
  bytes_ += entry.Bytes();
  order_.push_front(std::move(entry));
  index_.emplace(order_.front().key, order_.begin());
  while (bytes_ > maxBytes_) dropLocked(std::prev(order_.end()));
}

void PageCache::dropLocked(Order::iterator it) {
  bytes_ -= it->Bytes();
  // Index first: its key is a view into the entry that the next line destroys.
  index_.erase(it->key);
  order_.erase(it);
}

size_t PageCache::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

size_t PageCache::Entries() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

}  // namespace korvane::center
