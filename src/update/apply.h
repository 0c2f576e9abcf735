#pragma once
// Downloading a release and putting it in place of the running program.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "update/check.h"

namespace korvane::update {

using Progress = std::function<void(int64_t done, int64_t total)>;
using Clock = std::chrono::steady_clock;

// Reports a download's progress: the first read, then when more than 200 ms
// have passed since the last report, and once more at its end.
class counter {
 public:
  counter(int64_t total, Progress progress, std::function<Clock::time_point()> now = Clock::now);
  void Add(int64_t n);
  void End();
  int64_t Done() const { return done_; }

 private:
  int64_t total_;
  Progress progress_;
  std::function<Clock::time_point()> now_;
  int64_t done_ = 0;
  bool reported_ = false;
  Clock::time_point last_{};
};

// Downloads the archive (size limit, SHA-256 against the signed manifest),
// takes the program out and swaps it in place of the running executable;
// returns the installed path. On any failure the installed program is left
// as it was.
std::expected<std::string, base::Error> Apply(std::stop_token ctx, const Available& a,
                                              const Progress& progress);
// The same for an explicit target path.
std::expected<std::string, base::Error> ApplyTo(std::stop_token ctx, const Available& a,
                                                const Progress& progress,
                                                const std::filesystem::path& target);

// Removes <executable>.old and <executable>.new, left by an earlier update.
void Cleanup();

}  // namespace korvane::update
