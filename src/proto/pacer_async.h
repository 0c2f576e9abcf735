#pragma once
// The Pacer's wait for senders running as Asio coroutines: the same schedule,
// waited out on a steady timer of the calling coroutine's executor instead of
// blocking its thread.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "proto/pacer.h"

namespace korvane::proto {

// Accounts `n` bytes just sent and resumes once they are due. Cancelling the
// coroutine ends the wait with asio's operation_aborted, like any awaited operation.
boost::asio::awaitable<void> AsyncWait(Pacer& pacer, int64_t n);

}  // namespace korvane::proto
