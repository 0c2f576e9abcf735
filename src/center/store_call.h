#pragma once
// Where a handler's store call runs. With PostgreSQL (server::db set) every
// call goes to the database pool and the loop awaits it; with the file
// stores a call that writes durably goes to the disk pool and one answered
// from memory or a local file runs in place, as it always has: no hop where
// the file store needs none.

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "center/db_pool.h"
#include "center/offload.h"
#include "center/server.h"

namespace korvane::center {

// What the same call costs the file stores.
enum class FileWork { inPlace, disk };

// Runs `work` (returning std::expected<T, base::Error>); a database call that
// found no thread in time answers an error that Is `busy`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> StoreCall(const server& s, FileWork file, const base::Error& busy,
                                                           F work) {
  if (s.db) co_return co_await s.db->Run(std::move(work), busy);
  if (file == FileWork::inPlace || !s.disk) co_return work();
  co_return co_await Offload(s.disk, std::move(work));
}

// Runs a check that may be skipped while the database is slow (reading a
// limit before a cached answer): in place with the file stores; with
// PostgreSQL only on a free database thread and awaited at most `wait`,
// nothing otherwise.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> QuickCheck(const server& s,
                                                                             std::chrono::milliseconds wait,
                                                                             F work) {
  if (s.db) co_return co_await s.db->TryWithin(wait, std::move(work));
  co_return work();
}

}  // namespace korvane::center
