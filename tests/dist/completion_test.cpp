// korvane's bash completion as a user meets it: sourced in an interactive
// bash on a pseudo-terminal, with Tab pressed. It completes commands, each
// command's options and a boolean's values, and node IDs from the center's
// node list, which it asks for at most once a minute and waits on for at
// most a second.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http.h"
#include "support/process.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An interactive bash on a pseudo-terminal with bash-completion and the
// built completion of korvane loaded, the built korvane first in PATH and
// KORVANE_CENTER set to `center`.
class Shell {
 public:
  Shell(const std::string& center, const fs::path& home) {
    const std::string path = BuildDir() + "/bin:" + std::getenv("PATH");
    pid_ = forkpty(&pty_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::chdir(home.c_str());
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("PATH", path.c_str(), 1);
      ::setenv("KORVANE_CENTER", center.c_str(), 1);
      ::setenv("TERM", "dumb", 1);
      ::setenv("INPUTRC", "/dev/null", 1);
      ::execlp("bash", "bash", "--norc", "--noprofile", "-i", nullptr);
      _exit(127);
    }
    // Ctrl-T prints the line being edited between markers: what Tab made of it.
    Run("bind 'set enable-bracketed-paste off'; bind 'set bell-style none'; "
        "bind -x '\"\\C-t\": printf \"\\n<<%s>>\\n\" \"$READLINE_LINE\"'; "
        "source /usr/share/bash-completion/bash_completion; source " +
        BuildDir() + "/dist/bash-completion/korvane");
  }
  ~Shell() {
    ::close(pty_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs a command and waits until it has finished.
  void Run(const std::string& command) {
    // The marker is split in what is typed, so only the echo of its output matches.
    send(command + "; echo DO''NE\n");
    readUntil("DONE\r\n");
  }

  // Types `line`, presses Tab and returns the line as completion left it.
  std::string Tab(const std::string& line) {
    send(line + "\t\x14");
    const std::string out = readUntil(">>\r\n");
    send("\x15");  // clears the line for the next one
    const size_t open = out.rfind("<<");
    return open == std::string::npos ? "" : out.substr(open + 2, out.size() - open - 6);
  }

 private:
  void send(const std::string& keys) { ASSERT_EQ(::write(pty_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Everything the terminal shows until `end`, which it returns with.
  std::string readUntil(const std::string& end) {
    const auto deadline = Clock::now() + 10s;
    std::string out;
    char buf[4096];
    while (out.find(end) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{pty_, POLLIN, 0};
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "the shell never showed " << end << "; it showed:\n" << out;
        return out;
      }
      const ssize_t n = ::read(pty_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
    return out.substr(0, out.find(end) + end.size());
  }

  int pty_ = -1;
  pid_t pid_ = -1;
};

std::string nodeList(const std::vector<std::string>& ids) {
  std::string body = "[";
  for (const std::string& id : ids)
    body += (body.size() > 1 ? "," : "") + std::string(R"({"id":")") + id +
            R"(","name":"节点","host":"198.18.0.1","mode":"range","busy":false,"last_seen":"2030-01-01T00:00:00Z"})";
  return body + "]";
}

// A line as typed, and as Tab leaves it.
struct Case {
  std::string typed, completed;
};

void ExpectTabs(Shell& sh, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(sh.Tab(c.typed), c.completed);
  }
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("korvane-completion-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_;
};

TEST_F(Completion, CommandsOptionsAndBooleanValues) {
  FakeHttp center(HttpAnswer("200 OK", nodeList({})));
  // A file where the shell stands: an option's value is never completed as a file name.
  std::ofstream(home_ / "8seconds").put('\n');
  Shell sh(center.URL(), home_);
  ExpectTabs(sh, {
      {"korvane po", "korvane port "},
      {"korvane port --du", "korvane port --dur "},
      {"korvane port 443 --u", "korvane port 443 --u"},  // --udp and --up
      {"korvane port 443 --udp=f", "korvane port 443 --udp=false "},
      {"korvane logi", "korvane login "},
      {"korvane login --e", "korvane login --email "},
      {"korvane update --ch", "korvane update --check "},
      {"korvane matrix --nod", "korvane matrix --nodes "},
      {"korvane quick -", "korvane quick --"},
      {"korvane port --dur 8", "korvane port --dur 8"},
      {"korvane Port --du", "korvane Port --du"},  // no such command
  });
  EXPECT_TRUE(center.Requests().empty()) << "no node ID was asked for";
}

TEST_F(Completion, NodeIdsFromTheCenterAskedOnceAMinute) {
  // IDs that would run a command if the shell read them are never offered.
  FakeHttp center(HttpAnswer("200 OK", nodeList({"kr-01", "jp-02", "$(touch pwned)", "kr`touch pwned`"})));
  FakeHttp other(HttpAnswer("200 OK", nodeList({"us-03"})));
  Shell sh(center.URL(), home_);
  ExpectTabs(sh, {
      {"korvane port 443 --to k", "korvane port 443 --to kr-01 "},
      {"korvane port 443 --to=j", "korvane port 443 --to=jp-02 "},
      {"korvane matrix --nodes kr-01,j", "korvane matrix --nodes kr-01,jp-02 "},
      {"korvane quick --to ", "korvane quick --to "},  // two IDs: nothing in common to add
      {"korvane quick --to u", "korvane quick --to u"},
  });
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
  EXPECT_EQ(center.Requests(), std::vector<std::string>{"GET /api/nodes"});

  // The --center on the line is the one asked.
  EXPECT_EQ(sh.Tab("korvane port --center " + other.URL() + " --to u"),
            "korvane port --center " + other.URL() + " --to us-03 ");
  EXPECT_EQ(other.Requests().size(), 1u);

  // A minute later the list is asked for again.
  sh.Run("_korvane_nodes_time=$((EPOCHSECONDS - 60))");
  EXPECT_EQ(sh.Tab("korvane port --to k"), "korvane port --to kr-01 ");
  EXPECT_EQ(center.Requests().size(), 2u);
}

TEST_F(Completion, ASilentCenterHoldsTabForASecondAtMost) {
  const Fd silent = TcpListen();
  Shell sh("http://127.0.0.1:" + std::to_string(LocalPort(silent.get())), home_);
  auto started = Clock::now();
  EXPECT_EQ(sh.Tab("korvane port --to k"), "korvane port --to k");
  const auto first = Clock::now() - started;
  EXPECT_GE(first, 1s) << "the center was not asked";
  EXPECT_LT(first, 2s);
  // The failed answer is kept for the minute like any other: no second wait.
  started = Clock::now();
  EXPECT_EQ(sh.Tab("korvane port --to k"), "korvane port --to k");
  EXPECT_LT(Clock::now() - started, 500ms);
}

}  // namespace
}  // namespace korvane::testsupport
