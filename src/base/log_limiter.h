#pragma once
// Lines about one kind of fault at most once a period: a disk that fails every
// request fills no log, and the next line says how many were held back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::base {

class LogLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LogLimiter(std::chrono::steady_clock::duration period = std::chrono::minutes(1),
                      Clock now = [] { return std::chrono::steady_clock::now(); });

  // True when no line of `kind` was let through within the period; then
  // `held` (when given) gets the lines of that kind held back since the last
  // one let through, and the count starts again.
  bool Allow(std::string_view kind, uint64_t* held = nullptr);

 private:
  struct entry {
    std::chrono::steady_clock::time_point last;
    uint64_t held = 0;
  };
  const std::chrono::steady_clock::duration period_;
  Clock now_;
  std::mutex mu_;
  std::map<std::string, entry, std::less<>> kinds_;
};

}  // namespace korvane::base
