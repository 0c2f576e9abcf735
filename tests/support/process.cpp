/*
 * Starts a child program with its output redirected to files in a fresh temporary folder, and lets
 * a test poll those files, feed the child's standard input and end it. The constructor forks;
 * after that ExitCode, Wait and Stop share pid_ and status_, where status_ caches the result,
 * since a child can be reaped just once. WaitForLog merely peeks at the child's state and leaves
 * the status for ExitCode to collect. The destructor stops the child before it removes the folder.
 * Free functions find the build and source trees, poll a TCP port and read a process's resident
 * memory.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace korvane::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so a poll that comes before the child has
// created its output file just sees no text yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The test's own environment with `env` set on top, as "NAME=value" entries.
std::vector<std::string> environment(const Env& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    // An inherited variable that `env` overrides is dropped here; with two entries of one name, a
    // lookup would usually find the inherited one first.
    const bool replaced =
        std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) vars.emplace_back(entry);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  return vars;
}

// Exit code 3 stays 3; death by SIGKILL (9) becomes 128 + 9 = 137, as a shell reports it.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string BuildDir() {
  static const std::string dir = [] {
    std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
      if (std::filesystem::exists(at / "CMakeCache.txt")) return at.string();
    }
    throw std::runtime_error("no CMakeCache.txt above the test executable");
  }();
  return dir;
}

std::string SourceDir() {
  static const std::string dir = [] {
    std::ifstream cache(BuildDir() + "/CMakeCache.txt");
    constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
      if (line.starts_with(key)) return line.substr(key.size());
    }
    throw std::runtime_error("CMakeCache.txt names no source directory");
  }();
  return dir;
}

std::string BinPath(std::string_view program) { return BuildDir() + "/bin/" + std::string(program); }

Process::Process(std::vector<std::string> argv, const Env& env, bool pipeStdin) {
  char tmpl[] = "/tmp/korvane-proc-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string err = dir_ + "/stderr", out = dir_ + "/stdout";
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Built before the fork: the child only execs.
  auto vars = environment(env);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  // Close-on-exec drops the child's spare copy of the write end at exec; if it stayed open, the
  // child would never see end of file after CloseStdin. The dup2 onto 0 below yields a descriptor
  // without that flag, so standard input survives the exec.
  if (pipeStdin && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = pipeStdin ? pipeFds[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvpe(args[0], args.data(), envp.data());
    // Reached when exec failed: a missing program shows up as exit code 127, not as an exception.
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  if (pipeStdin) {
    close(pipeFds[0]);
    stdin_ = pipeFds[1];
  }
}

bool Process::WriteStdin(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(stdin_, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Process::CloseStdin() {
  // Resetting to -1 makes a second call, such as the destructor's, do nothing.
  if (stdin_ >= 0) close(std::exchange(stdin_, -1));
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdin_(std::exchange(o.stdin_, -1)),
      status_(o.status_),
      dir_(std::move(o.dir_)) {}

Process::~Process() {
  CloseStdin();
  if (pid_ > 0) Stop();
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Process::Stderr() const { return readFile(dir_ + "/stderr"); }
std::string Process::Stdout() const { return readFile(dir_ + "/stdout"); }

int CountLog(const Process& p, std::string_view text) {
  const std::string log = p.Stderr();
  int n = 0;
  // Advancing by one character counts overlapping matches: "aa" occurs 3 times in "aaaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

bool Process::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (Stderr().find(text) != std::string::npos) return true;
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so a later ExitCode can still obtain its status.
    if (pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      // The child may have written the text after the read above and then exited, so the finished
      // file is read once more.
      return Stderr().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> Process::ExitCode() {
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = decode(st);
  return status_;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!ExitCode() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One more look after the deadline; even a zero time-out therefore reports a child that has
  // already ended.
  return ExitCode();
}

int Process::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!ExitCode()) {
    kill(pid_, SIGTERM);
    if (!Wait(grace)) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      status_ = decode(st);
    }
  }
  // The reaped pid may be reused by the system, so it is forgotten: the destructor will not signal
  // it and a second Stop returns -1. ExitCode still answers from status_.
  pid_ = -1;
  return *status_;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout, const std::string& host) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:    5120 kB", strtol starts after the 6-character label, skips the blanks and
    // stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace korvane::testsupport
