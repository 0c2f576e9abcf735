/*
 * Turns PutAsync's callback into a blocking call: Put sleeps on a future until the callback
 * supplies the answer.
 */
#include "report/reports.h"

#include <future>

namespace korvane::report {

std::expected<Report, base::Error> Reports::Put(Report r) {
  std::promise<std::expected<Report, base::Error>> result;
  auto outcome = result.get_future();
  PutAsync(std::move(r), [&result](std::expected<Report, base::Error> stored) { result.set_value(stored); });
  return outcome.get();
}

}  // namespace korvane::report
