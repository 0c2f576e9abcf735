/*
 * Checks the new-version line that the client adds to standard error after a command, and when it
 * asks the center for the manifest. The line appears only when standard output is a terminal, so
 * the client is run on a pseudo-terminal while its standard error is collected through a pipe. The
 * tests steer it through the check file: its text names the remembered version and its
 * modification time decides whether the center is asked again. The center's log then shows how
 * many requests were made.
 */
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <utime.h>

#include <chrono>
#include <cstring>

#include "update_fixture.h"

extern char** environ;

namespace korvane::testsupport {
namespace {

// Runs a program with standard output on a pseudo-terminal (what isatty
// sees) and standard error on a pipe; both are collected until it ends.
Outcome runOnTerminal(const std::vector<std::string>& argv, const Env& env) {
  // Builds the full environment, since execve passes on just what it is given. Inherited variables
  // that env also sets are left out, so no name occurs twice.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    bool replaced = false;
    // The equals sign is part of the match, so HOME does not also drop a variable such as HOMEDIR.
    for (const auto& [k, v] : env) replaced = replaced || var.starts_with(k + "=");
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // These pointers reach into the strings of vars, so vars must not grow or change from here on.
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  int master = -1, slave = -1, errPipe[2];
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(::pipe(errPipe), 0);
  // The child takes the terminal as standard output and the pipe as standard error, and exits with
  // 127 if the program cannot be started. The parent closes its own copies of those ends
  // afterwards; while it held them, the reads below would not see the end of output.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::close(master);
    ::close(errPipe[0]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(errPipe[1]);
  Outcome r;
  // Both outputs are watched together. Reading one to its end first could leave the child blocked
  // on the other once that buffer is full.
  pollfd fds[2] = {{master, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms limit brings the loop back to the deadline check even when the program prints
    // nothing.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      ::close(fds[i].fd);  // end of output (EIO on a terminal whose other side is gone)
      // poll skips negative descriptors, so the finished output is ignored while the other is
      // still read.
      fds[i].fd = -1;
      --open;
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gets 128 plus its number, as in a shell: signal 11 gives 139.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Compared with ends_with, so it must be the last thing printed. Standard error is a pipe, so its
// line ends stay plain newlines; the terminal would turn them into carriage return and newline.
const std::string kHint = "\n\x1b[38;5;179m有新版本 " + kNewVersion + "，运行 korvane update 升级\x1b[0m\n";

class UpdateHint : public ReleaseFixture {
 protected:
  // Takes the center as an argument, apart from the one ClientEnv names, so that a test can make
  // the two differ.
  Outcome measureOnTerminal(const std::string& center) {
    return runOnTerminal({Client().string(), "nodes", "--center", center}, ClientEnv());
  }
  void writeCheckFile(const std::string& text, std::chrono::hours age) {
    fs::create_directories(CheckFile().parent_path());
    Spit(CheckFile(), text);
    // The time is set after writing, because writing the file would make it new again.
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(CheckFile().c_str(), &times), 0);
  }
};

TEST_F(UpdateHint, YoungFileNamingANewerVersionEndsTheCommand) {
  // The newline at the end must not show up in the hint, which is compared exactly.
  writeCheckFile(kNewVersion + "\n", std::chrono::hours(1));
  Outcome r = measureOnTerminal(CenterURL());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with(kHint)) << r.err;
  EXPECT_EQ(ManifestRequests(), 0) << "a young file is trusted without asking";
}

TEST_F(UpdateHint, OldOrMissingFileAsksTheEnvironmentsCenter) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "a day old");
    if (missing)
      fs::remove(CheckFile());
    else
      writeCheckFile("", std::chrono::hours(25));
    // The log keeps the requests of the first round, so the second is measured from here.
    const int before = ManifestRequests();
    // --center names a center that is not there: the hint asks KORVANE_CENTER's.
    Outcome r = measureOnTerminal("http://127.0.0.1:1");
    EXPECT_TRUE(r.err.ends_with(kHint)) << r.err;
    EXPECT_TRUE(center_->WaitForLog("GET /dl/update.json", std::chrono::seconds(5)));
    EXPECT_EQ(ManifestRequests(), before + 1);
    EXPECT_EQ(Slurp(CheckFile()), kNewVersion);
  }
}

TEST_F(UpdateHint, PipedOutputPrintsNothingAndAsksNothing) {
  Outcome r = RunClient({"nodes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("有新版本"), std::string::npos) << r.err;
  // Allows half a second for a late request before concluding that none was made.
  EXPECT_FALSE(center_->WaitForLog("GET /dl/update.json", std::chrono::milliseconds(500)));
  EXPECT_FALSE(fs::exists(CheckFile()));
}

TEST_F(UpdateHint, StopsAfterTheUpdate) {
  writeCheckFile(kNewVersion, std::chrono::hours(1));
  // Shows that the hint does appear before the update, so its absence afterwards means something.
  ASSERT_TRUE(measureOnTerminal(CenterURL()).err.ends_with(kHint));
  Outcome u = RunClient({"update"});
  ASSERT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(Slurp(CheckFile()), "");
  // The update itself asked for the manifest, so counting starts after it. The emptied check file
  // is new, and the next command must neither print the hint nor ask again.
  const int asked = ManifestRequests();
  Outcome r = measureOnTerminal(CenterURL());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("有新版本"), std::string::npos) << r.err;
  EXPECT_EQ(ManifestRequests(), asked);
}

}  // namespace
}  // namespace korvane::testsupport
