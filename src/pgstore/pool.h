#pragma once
// Connections shared by the request threads: as many as the center has
// worker threads, each handed to one caller at a time. A caller waits a
// bounded time for one; a connection that broke is replaced on the next
// call. While the database is unreachable, calls within a short quiet spell
// after a failed connect fail at once instead of each waiting to connect.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "pgstore/conn.h"

namespace korvane::pgstore {

inline constexpr auto kPoolWait = std::chrono::seconds(2);
inline constexpr auto kReconnectQuiet = std::chrono::milliseconds(250);

class Pool {
 public:
  Pool(std::string conninfo, size_t size, std::chrono::milliseconds wait = kPoolWait);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::expected<Result, base::Error> Exec(std::string_view sql, const Params& params = {});
  std::expected<std::vector<Result>, base::Error> Batch(const std::vector<Statement>& statements);
  // Runs `work` with one connection of the pool (several statements in a row).
  std::expected<void, base::Error> With(const std::function<std::expected<void, base::Error>(Conn&)>& work);

  const std::string& Conninfo() const { return conninfo_; }

 private:
  std::expected<std::unique_ptr<Conn>, base::Error> acquire();
  void release(std::unique_ptr<Conn> c);

  const std::string conninfo_;
  const size_t size_;
  const std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_;
  size_t out_ = 0;  // connections handed out or being opened
  std::chrono::steady_clock::time_point quietUntil_{};
  std::string lastFailure_;
};

// The number a "SELECT count(*) ..." gives.
std::expected<int64_t, base::Error> CountRows(Pool& pool, std::string_view sql);
// The same, or 0 (logged as `what`) when
// the database fails: for the start-up line, which does not stop for it.
int64_t CountOrZero(Pool& pool, std::string_view sql, std::string_view what);

}  // namespace korvane::pgstore
