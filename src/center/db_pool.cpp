/*
 * Sizes the pool, words the error for a call that no thread took in time, and logs exceptions
 * thrown by checks.
 */
#include "center/db_pool.h"

#include "base/duration.h"
#include "base/log.h"

namespace korvane::center {

// Both counts get the same minimum of one, so TryWithin's limit matches the real number of
// threads.
DbPool::DbPool(size_t threads, std::chrono::milliseconds queueWait)
    : pool_(std::max<size_t>(threads, 1)), threads_(std::max<size_t>(threads, 1)), queueWait_(queueWait) {}

base::Error DbPool::tooBusy(const base::Error& busy) const {
  // Without a separator find gives npos, keeping the whole message.
  std::string_view package = busy.Message();
  package = package.substr(0, package.find(": "));
  return base::Error::Wrap(std::string(package) + ": every database thread stayed busy for " +
                               base::FormatDuration(queueWait_),
                           busy);
}

void DbPool::threw(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    base::Logf("center: a database check failed: %s", err.what());
  } catch (...) {
    base::Log("center: a database check failed");
  }
}

}  // namespace korvane::center
