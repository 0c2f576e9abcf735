/*
 * Runs whole command lines through Dispatch and checks the exit code and what went to each output
 * stream. The command lines are chosen to end early, at a bad option, a bad port list or a missing
 * --to, or at a center on the local machine that cannot be reached. The exit code tells these
 * apart: 2 for an option error, 3 for a missing node or center, 5 for a wrong command or list.
 */
#include "cmd/korvane/dispatch.h"

#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "console/color.h"

namespace korvane::cli {
namespace {

struct Outcome {
  int code;
  std::string out, err;
};

// Both captures have to start before Dispatch and be fetched after it. Fetching also ends the
// capture, which the next call relies on, as googletest allows one capture per stream at a time.
Outcome dispatch(std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Dispatch({}, args);
  Outcome o{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

// Every case here ends before any packet is sent.
TEST(Dispatch, WordsAndExitCodes) {
  // An unknown command prints the usage on standard output and its complaint on standard error,
  // while the help of a single command goes to standard error and leaves standard output empty.
  const std::string usage = usageText();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;  // exact standard output, or "*" for "anything"
    std::string err;  // a part of standard error
  } cases[] = {
      {"nothing", {}, 5, usage, ""},
      {"help", {"help"}, 0, usage, ""},
      {"-h", {"-h"}, 0, usage, ""},
      {"--help", {"--help"}, 0, usage, ""},
      {"version", {"version"}, 0, buildinfo::Line("korvane") + "\n", ""},
      {"-v", {"-v"}, 0, buildinfo::Line("korvane") + "\n", ""},
      {"case matters", {"Port"}, 5, usage, "未知子命令 \"Port\"\n\n"},
      {"quoted with escapes", {"a\tb"}, 5, usage, "未知子命令 \"a\\tb\"\n\n"},
      {"port without a list",
       {"port", "--to", "h.example"},
       5,
       "",
       "用法: korvane port <端口[;端口...]> --to <节点>\n"},
      {"port with a bad list", {"port", "0", "--to", "h.example"}, 5, "", "端口不合法: 0\n"},
      {"port without --to", {"port", "80"}, 3, "", "必须指定 --to（节点 ID 或 host）\n"},
      {"port unknown option", {"port", "80", "--nope"}, 2, "", "nope"},
      {"port help", {"port", "-h"}, 0, "", "rate-mbps"},
      {"probe without a list",
       {"probe", "--to", "h.example"},
       5,
       "",
       "用法: korvane probe <端口,端口...> --to <节点>\n"},
      {"probe without --to", {"probe", "80"}, 3, "", "必须指定 --to（节点 ID 或 host）\n"},
      {"quick without --to", {"quick"}, 3, "", "必须指定 --to（节点 ID 或 host）\n"},
      {"quick bad value", {"quick", "--control", "x"}, 2, "", "control"},
      // The header comes first, then the list is read.
      {"quick with a bad list",
       {"quick", "--to", "h.example", "--ports", "abc", "--no-color"},
       5,
       "*",
       "端口不合法: abc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = dispatch(c.args);
    EXPECT_EQ(o.code, c.code);
    if (c.out != "*") {
      EXPECT_EQ(o.out, c.out);
    }
    // An empty c.err is found in any text, so those cases say nothing about standard error.
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // The colour switch is global; resetting it keeps one command's setting from reaching the next
    // case.
    console::SetColorEnabled(false);
  }
}

// Stream count and duration limits are option errors in every command that
// takes the shared options, refused before any node is resolved.
TEST(Dispatch, SharedLimitsRefusedInEveryCommand) {
  // The second entry is a positional word, or nullptr for none. With port and probe the bad option
  // therefore comes after a word, and has to be found there too.
  const char* commands[][2] = {{"port", "80"},     {"probe", "80"},     {"quick", nullptr},
                               {"proto", nullptr}, {"matrix", nullptr}, {"nodes", nullptr}};
  const std::vector<std::string> bad[] = {{"--streams", "20"}, {"--dur=-8s"}, {"--dur", "2h"}};
  for (const auto& cmd : commands) {
    for (const auto& option : bad) {
      std::vector<std::string> args = {cmd[0]};
      if (cmd[1] != nullptr) args.push_back(cmd[1]);
      args.insert(args.end(), option.begin(), option.end());
      // With a node and a center given, a missing --to cannot end the run first with code 3. Both
      // addresses are local, so a limit that failed to stop the command would not reach another
      // machine.
      for (const char* extra : {"--to", "127.0.0.1", "--center", "http://127.0.0.1:1"}) args.push_back(extra);
      SCOPED_TRACE(std::string(cmd[0]) + " " + option.front());
      const Outcome o = dispatch(args);
      EXPECT_EQ(o.code, 2);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("invalid value"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(std::string("Usage of ") + cmd[0] + ":"), std::string::npos) << o.err;
    }
  }
}

// matrix reads its options once and stops at the first positional word, as
// quick and nodes do; options after it are not read.
TEST(Dispatch, MatrixStopsAtTheFirstWord) {
  // The code shows how far matrix got: 5 means the list was read, 2 that an option was refused,
  // and 3 that it went on to fetch the nodes. The cases with 3 thus prove that the faulty words
  // after "extra" were ignored.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {"a bad --ports before any word is read", {"matrix", "--ports", "abc"}, 5, "端口不合法: abc\n"},
      {"a bad --ports after a word is not", {"matrix", "extra", "--ports", "abc"}, 3, "拉取节点失败"},
      {"nor is an unknown option after it", {"matrix", "extra", "--nope"}, 3, "拉取节点失败"},
      {"an unknown option before it is",
       {"matrix", "--nope", "extra"},
       2,
       "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These options go in front because behind "extra" they would not be read, and the command
    // would ask the default center.
    std::vector<std::string> args = {"matrix", "--center", "http://127.0.0.1:1", "--no-color"};
    // Skips the leading "matrix" of the case, which args already holds.
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Outcome o = dispatch(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}

TEST(Dispatch, UsageNamesTheDefaultCenter) {
  const std::string usage = usageText();
  EXPECT_EQ(usage.rfind("korvane — 端口级链路检测\n\n", 0), 0u);
  EXPECT_NE(usage.find("  --center    中心地址，默认 http"), std::string::npos);
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(usage.find("mtu"), std::string::npos);  // dispatched, but not advertised
}

}  // namespace
}  // namespace korvane::cli
