#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

#include "base/format.h"

namespace korvane::base {
namespace {

struct Logger {
  std::mutex mu;
  std::ostream* out = nullptr;
  LogClock clock;
};

Logger& logger() {
  static Logger* instance = new Logger;  // never destroyed: threads may log during exit
  return *instance;
}

std::string stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing stderr
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void Log(std::string_view message) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  std::string line = stamp(l.clock ? l.clock() : std::chrono::system_clock::now());
  line += message;
  if (line.back() != '\n') line += '\n';
  if (l.out == nullptr) return writeAll(STDERR_FILENO, line);
  l.out->write(line.data(), static_cast<std::streamsize>(line.size()));
  l.out->flush();
}

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(VSprintf(format, args));
  va_end(args);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(VSprintf(format, args));
  va_end(args);
  // Skip static destructors: other threads may still be running.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

void SetLogOutput(std::ostream* out) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.out = out;
}

void SetLogClock(LogClock clock) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.clock = std::move(clock);
}

}  // namespace korvane::base
