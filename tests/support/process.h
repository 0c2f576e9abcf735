#pragma once
// Runs one of the system's programs (or any binary) for a test: its standard
// error goes to a file the test can read and wait on; it is stopped by PID
// when the Process goes out of scope.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ports.h"

namespace korvane::testsupport {

// The build tree that holds the running test: the nearest folder above the
// test's executable with a CMakeCache.txt. Found at run time, so that no
// compile line carries the tree's absolute path (which would keep a second
// clone from hitting the compiler cache).
std::string BuildDir();
// The source tree that build tree was configured from.
std::string SourceDir();
// The path of a program built by this tree ("korvaned" -> <build>/bin/korvaned).
std::string BinPath(std::string_view program);

// Environment variables set for a started program on top of the test's own.
using Env = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  // Starts argv[0] (searched in PATH when it has no "/") with the rest as
  // arguments; standard input is /dev/null, or with `pipeStdin` a pipe the
  // test writes with WriteStdin and ends with CloseStdin.
  explicit Process(std::vector<std::string> argv, const Env& env = {}, bool pipeStdin = false);
  ~Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) = delete;

  pid_t Pid() const { return pid_; }
  bool WriteStdin(std::string_view text);
  void CloseStdin();
  // What the program wrote to standard error / standard output so far.
  std::string Stderr() const;
  std::string Stdout() const;
  // Waits until standard error contains `text`; false on time-out or exit.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The exit status once the program has ended (128+signal when killed), else nothing.
  std::optional<int> ExitCode();
  // Waits for the program to end by itself.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; returns the exit status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  std::string dir_;
};

// How many times `text` occurs in what the program wrote to standard error.
int CountLog(const Process& p, std::string_view text);

// Waits until something accepts TCP connections on host:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 const std::string& host = "127.0.0.1");

// Resident memory of a process in KiB (VmRSS), or -1.
long RssKiB(pid_t pid);

}  // namespace korvane::testsupport
