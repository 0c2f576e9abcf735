#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/format.h"

namespace korvane::base {
namespace {

constexpr auto kGather = std::chrono::milliseconds(1);

struct Logger {
  std::mutex mu;
  std::ostream* out = nullptr;
  LogClock clock;
  bool queued = false;         // StartLogWriter ran: the writer thread emits
  bool writerWaiting = false;  // the writer sleeps until a line comes
  bool writing = false;        // the writer holds a batch outside the lock
  std::string pending;         // queued lines, in order
  std::condition_variable wake, idle;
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

void emit(std::ostream* out, const std::string& text) {
  if (out == nullptr) return writeAll(STDERR_FILENO, text);
  out->write(text.data(), static_cast<std::streamsize>(text.size()));
  out->flush();
}

[[noreturn]] void writerLoop(Logger& l) {
  std::string batch;  // keeps its capacity from batch to batch
  std::unique_lock lock(l.mu);
  for (;;) {
    l.writerWaiting = true;
    l.wake.wait(lock, [&l] { return !l.pending.empty(); });
    l.writerWaiting = false;
    // Lines that come within the pause join this batch without waking the
    // writer again: one wake-up and one write per pause, not per line.
    lock.unlock();
    std::this_thread::sleep_for(kGather);
    lock.lock();
    batch.clear();
    batch.swap(l.pending);
    std::ostream* out = l.out;
    l.writing = true;
    lock.unlock();
    emit(out, batch);
    lock.lock();
    l.writing = false;
    l.idle.notify_all();
  }
}

}  // namespace

void Log(std::string_view message) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  std::string line = stamp(l.clock ? l.clock() : std::chrono::system_clock::now());
  line += message;
  if (line.back() != '\n') line += '\n';
  if (!l.queued) return emit(l.out, line);
  l.pending += line;
  if (l.writerWaiting) l.wake.notify_one();  // a busy writer takes the line with its next batch
}

void StartLogWriter() {
  static std::once_flag once;
  std::call_once(once, [] {
    Logger& l = logger();
    {
      std::lock_guard lock(l.mu);
      l.queued = true;
    }
    std::thread(writerLoop, std::ref(l)).detach();  // lives as long as the process
    std::atexit(FlushLog);
  });
}

void FlushLog() {
  Logger& l = logger();
  std::unique_lock lock(l.mu);
  l.idle.wait(lock, [&l] { return !l.writing; });  // its batch goes first: lines keep their order
  emit(l.out, l.pending);
  l.pending.clear();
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
  FlushLog();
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
