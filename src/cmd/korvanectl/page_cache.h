#pragma once
// Rendered report pages, kept while their file is unchanged: a page is read,
// parsed and rendered once, then served from memory until the file changes.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "report/store.h"

namespace korvane::center {

class PageCache {
 public:
  explicit PageCache(size_t capacity = 512) : capacity_(capacity) {}

  // The page stored under `key` when it was made from the file version `stamp`.
  std::optional<std::string> Find(const std::string& key, const report::FileStamp& stamp) const;
  void Put(const std::string& key, const report::FileStamp& stamp, std::string page);

 private:
  struct Entry {
    report::FileStamp stamp;
    std::string page;
  };
  const size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace korvane::center
