#pragma once
// Rendered report pages, kept while their file is unchanged: a page is read,
// parsed and rendered once, then served from memory until the file changes.
// Bounded by bytes, least recently used first out: keys carry the request's
// origin, which a client chooses, and one large report renders to many MiB.

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "report/reports.h"

namespace korvane::center {

inline constexpr size_t kPageCacheBytes = 64 << 20;

// The key of a page: the canonical short ID (what the store reads), the
// origin its links use and whether it carries the mail form.
std::string PageKey(std::string_view shortID, std::string_view origin, bool mail);

class PageCache {
 public:
  // Pages larger than a quarter of `maxBytes` are not kept, so one page never
  // pushes out most of the others.
  explicit PageCache(size_t maxBytes = kPageCacheBytes) : maxBytes_(maxBytes) {}

  // The page stored under `key` when it was made from the file version `stamp`.
  std::optional<std::string> Find(const std::string& key, const report::FileStamp& stamp);
  void Put(const std::string& key, const report::FileStamp& stamp, std::string page);

  size_t Bytes() const;
  size_t Entries() const;

 private:
  struct Entry {
    std::string key;
    report::FileStamp stamp;
    std::string page;
    size_t Bytes() const { return key.size() + page.size(); }
  };
  using Order = std::list<Entry>;  // most recently used first

  void dropLocked(Order::iterator it);

  const size_t maxBytes_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views into the entries' keys
  size_t bytes_ = 0;
};

}  // namespace korvane::center
