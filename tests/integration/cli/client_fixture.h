#pragma once
// Runs the real korvane binary against a real korvaned on free loopback ports.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "integration/node_fixture.h"
#include "records/reach.h"
#include "support/process.h"

namespace korvane::testsupport {

struct ClientRun {
  int code = -1;
  std::string out;
  std::string err;
};

// korvane with `args`; waits for it to end (killing it after `limit`).
inline ClientRun RunClient(const std::vector<std::string>& args,
                           std::chrono::seconds limit = std::chrono::seconds(90)) {
  std::vector<std::string> argv = {BinPath("korvane")};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  auto code = p.Wait(limit);
  ClientRun r;
  r.code = code ? *code : p.Stop();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

// The report of a --json run: standard output holds that document and nothing
// else (the rows go to standard error); null when it does not parse whole.
inline base::Json ReportOf(const std::string& out) {
  auto parsed = base::ParseJson(out);
  return parsed ? *parsed : base::Json{};
}

inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A node on two free ports (A and B) and one free port nothing listens on (closed).
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto ports = FreePorts(3);
    // A below B, as the client sorts them.
    a = std::min(ports[0], ports[1]), b = std::max(ports[0], ports[1]), closed = ports[2];
    node = StartNode({a, b});
  }
  std::string A() const { return std::to_string(a); }
  std::string B() const { return std::to_string(b); }
  std::string Closed() const { return std::to_string(closed); }
  std::string Pair() const { return A() + ";" + B(); }

  // Short, modest runs: the machine is shared, and loopback needs no more to tell ports apart.
  static std::vector<std::string> Quick(std::vector<std::string> args) {
    for (const char* extra : {"--to", "127.0.0.1", "--dur", "2s", "--rate-mbps", "40"}) args.push_back(extra);
    return args;
  }

  int a = 0, b = 0, closed = 0;
  std::unique_ptr<Process> node;
};

}  // namespace korvane::testsupport
