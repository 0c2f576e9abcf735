#include "metrics/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane::metrics {
namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident or virtual size in bytes, from /proc/self/statm (in pages).
double memoryBytes(bool resident) {
  unsigned long long size = 0, rss = 0;
  if (std::sscanf(readFile("/proc/self/statm").c_str(), "%llu %llu", &size, &rss) != 2) return 0;
  return static_cast<double>(resident ? rss : size) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double cpuSeconds() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double maxDescriptors() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<double>(lim.rlim_cur);
}

// Unix time of the process's start: its start after boot, and when the boot
// was (the wall clock less the time since boot; /proc/stat, which says it
// too, is hidden from a service whose unit sets ProcSubset=pid).
double startTime() {
  const auto ticks = StartTicks(readFile("/proc/self/stat"));
  timespec wall{}, boot{};
  if (!ticks || ::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return 0;
  const auto secs = [](const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; };
  return secs(wall) - secs(boot) + static_cast<double>(*ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<unsigned long long> StartTicks(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  // Field 3 (the state) follows the name; the start time is field 22.
  std::string field;
  for (int i = 3; i < 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return ticks;
}

std::optional<int> OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  int n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;  // the listing's own descriptor
}

void AddProcessMetrics(Registry& r) {
  r.Read(Type::Gauge, "process_resident_memory_bytes", "Resident memory size in bytes.",
         [] { return memoryBytes(true); });
  r.Read(Type::Gauge, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
         [] { return memoryBytes(false); });
  r.Read(Type::Gauge, "process_open_fds", "Number of open file descriptors.",
         [] { return static_cast<double>(OpenDescriptors().value_or(0)); });
  r.Read(Type::Gauge, "process_max_fds", "Maximum number of open file descriptors.", maxDescriptors);
  r.Read(Type::Counter, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
         cpuSeconds);
  const double started = startTime();
  r.Read(Type::Gauge, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
         [started] { return started; });
}

}  // namespace korvane::metrics
