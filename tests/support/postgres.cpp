#include "support/postgres.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr const char* kUser = "korvane";

// As root the server runs as nobody (PostgreSQL refuses root); setpriv
// execs in place, so the PID is the server's own.
std::vector<std::string> asServerUser(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  std::vector<std::string> out = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

pid_t recordedPid(const std::string& dir) {
  std::ifstream in(dir + "/data/postmaster.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const std::string stat = slurp(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Whether the process has stopped (state T), polled up to a few seconds.
bool waitStopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = std::chrono::milliseconds(0); waited < limit && alive(pid);
       waited += std::chrono::milliseconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

// A fast shutdown (sessions ended, nothing waited for); on a loaded machine
// it can take longer than a test would like, so it is given 30 s, then an
// immediate shutdown, then SIGKILL. Only then may its directory go: the
// server removes its own files on the way out.
void shutDown(pid_t pid) {
  ::kill(pid, SIGINT);
  if (waitGone(pid, std::chrono::seconds(30))) return;
  ::kill(pid, SIGQUIT);
  if (waitGone(pid, std::chrono::seconds(5))) return;
  ::kill(pid, SIGKILL);
  waitGone(pid, std::chrono::seconds(5));
}

// Whatever is left of a stopped server's directory; a file that went
// meanwhile is no failure, and nothing here may throw from a destructor.
void removeDir(const std::string& dir) {
  std::error_code ec;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(dir, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "postgres test server: cannot remove %s: %s\n", dir.c_str(), ec.message().c_str());
}

}  // namespace

std::unique_ptr<PgServer> PgServer::Start() {
  char tmpl[] = "/tmp/korvane-pg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::unique_ptr<PgServer> s(new PgServer(tmpl));
  if (::geteuid() == 0 && ::chown(tmpl, 65534, 65534) != 0) throw std::runtime_error("chown failed");
  Process initdb(asServerUser({std::string(kBin) + "initdb", "-D", s->dir_ + "/data", "-U", kUser, "-A", "trust",
                               "-E", "UTF8", "--no-locale", "--no-sync"}));
  if (initdb.Wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("initdb failed: " + initdb.Stderr());
  s->launch();
  return s;
}

void PgServer::launch() {
  process_ = std::make_unique<Process>(asServerUser(
      {std::string(kBin) + "postgres", "-D", dir_ + "/data", "-k", dir_, "-c", "listen_addresses=",
       "-c", "max_connections=400", "-c", "shared_buffers=32MB"}));
  pid_ = process_->Pid();
  // Ready once the socket's lock file says so and a client gets in.
  for (int i = 0; i < 1500; ++i) {
    Process probe({std::string(kBin) + "pg_isready", "-q", "-h", dir_, "-U", kUser, "-d", "postgres"});
    if (probe.Wait(std::chrono::seconds(5)) == 0) return;
    if (process_->ExitCode()) throw std::runtime_error("postgres ended: " + process_->Stderr());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("postgres never became ready: " + process_->Stderr());
}

PgServer& PgServer::Shared() {
  static std::unique_ptr<PgServer> shared = [] {
    const char* file = std::getenv("KORVANE_TEST_PG");
    if (file != nullptr) {
      std::string dir = slurp(file);
      while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
      if (!dir.empty() && alive(recordedPid(dir))) {
        std::unique_ptr<PgServer> s(new PgServer(dir));
        s->pid_ = recordedPid(dir);
        s->owned_ = false;
        return s;
      }
    }
    return Start();
  }();
  return *shared;
}

PgServer::~PgServer() {
  if (!owned_) {
    if (process_) process_.release();  // still running; its log stays where it is
    return;
  }
  Stop();
  removeDir(dir_);
}

std::string PgServer::Conninfo(const std::string& database) const {
  return "host=" + dir_ + " user=" + kUser + " dbname=" + database;
}

std::string PgServer::NewDatabase() {
  static std::atomic<int> n{0};
  const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(n++);
  Process psql({std::string(kBin) + "psql", "-X", "-q", "-h", dir_, "-U", kUser, "-d", "postgres", "-c",
                "CREATE DATABASE " + name});
  if (psql.Wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("CREATE DATABASE failed: " + psql.Stderr());
  return Conninfo(name);
}

void PgServer::Stop() {
  if (!alive(pid_)) return;
  if (frozen_) Thaw();  // a stopped process would never see the shutdown
  if (process_) {
    ::kill(pid_, SIGINT);  // fast shutdown: sessions are ended, nothing waits for them
    if (process_->Wait(std::chrono::seconds(30))) return;
    ::kill(pid_, SIGQUIT);
    if (process_->Wait(std::chrono::seconds(5))) return;
    process_->Stop();
  } else {
    shutDown(pid_);
  }
}

void PgServer::Freeze() {
  // The server first, so it forks no process the list below would miss.
  ::kill(pid_, SIGSTOP);
  frozen_ = true;
  if (!waitStopped(pid_)) throw std::runtime_error("postgres did not stop");
  for (pid_t child : childrenOf(pid_)) ::kill(child, SIGSTOP);
}

void PgServer::Thaw() {
  for (pid_t child : childrenOf(pid_)) ::kill(child, SIGCONT);
  ::kill(pid_, SIGCONT);
  frozen_ = false;
}

void PgServer::Restart() {
  Stop();
  launch();
}

void PgServer::StopAt(const std::string& dir) {
  const pid_t pid = recordedPid(dir);
  if (alive(pid)) shutDown(pid);
  removeDir(dir);
}

}  // namespace korvane::testsupport
