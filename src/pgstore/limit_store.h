#pragma once
// Sliding windows in PostgreSQL, shared by every center on the database, so
// a client's count is the same whichever center it reaches. A hit is
// counted and judged in one statement under the key's row lock.
//
// Full() is asked on every report page (has this client missed too often?):
// its answer is kept for a second per key, and a refused hit marks the key
// full at once, so a client past its limit gets at most one more look-up per
// center per second than the count allows.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "mailer/limiter.h"
#include "pgstore/pool.h"

namespace korvane::pgstore {

inline constexpr auto kFullCacheLife = std::chrono::seconds(1);
inline constexpr size_t kFullCacheKeys = 10000;
inline constexpr size_t kMaxLimitKeys = 100000;

class LimitStore : public mailer::Limiter {
 public:
  // Wall-clock time, which every center reads alike (a steady clock is each machine's own).
  using Now = std::function<std::chrono::system_clock::time_point()>;

  explicit LimitStore(Pool& pool, Now now = std::chrono::system_clock::now, size_t maxKeys = kMaxLimitKeys);

  // A database failure allows (and is logged): the request then meets the
  // same database in the step it was limited for, and answers 503 there.
  bool Allow(const std::string& key, int limit, Window window) override;
  bool Full(const std::string& key, int limit, Window window) const override;
  // The answer kept from the last second, if any.
  std::optional<bool> KnownFull(const std::string& key, int limit, Window window) const override;
  void Sweep(Window window) override;

 private:
  struct known {
    bool full = false;
    std::chrono::system_clock::time_point at;
  };
  static std::string cacheKey(const std::string& key, int limit, Window window);
  void remember(const std::string& key, bool full) const;
  void complain(const base::Error& err) const;

  Pool& pool_;
  Now now_;
  size_t maxKeys_;
  mutable std::mutex mu_;
  mutable std::map<std::string, known> known_;
  mutable std::chrono::steady_clock::time_point lastComplaint_{};
};

}  // namespace korvane::pgstore
