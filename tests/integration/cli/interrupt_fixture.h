#pragma once
// Ctrl-C for the real korvane: SIGINT once a given text shows on its standard
// error (where the rows go with --json), and a node kept busy by another test
// group so that a client queues for it.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "integration/cli/client_fixture.h"
#include "support/native_client.h"
#include "support/sockets.h"

namespace korvane::testsupport {

// Runs `argv`; once `ready` is on standard error and `after` has passed,
// sends SIGINT and waits for the exit. `seen` tells whether `ready` showed.
inline ClientRun InterruptWhen(const std::vector<std::string>& argv, const std::string& ready,
                               std::chrono::milliseconds after, bool* seen) {
  Process p(argv);
  *seen = p.WaitForLog(ready, std::chrono::seconds(60));
  std::this_thread::sleep_for(after);
  kill(p.Pid(), SIGINT);
  ClientRun r;
  const auto code = p.Wait(std::chrono::seconds(30));
  r.code = code ? *code : p.Stop();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

// The evidence lines of a report's verdict (written as null when there are none).
inline std::vector<std::string> EvidenceOf(const base::Json& rep) {
  std::vector<std::string> out;
  const base::Json& v = rep.at("verdict");
  if (const auto it = v.find("evidence"); it != v.end() && it->is_array()) {
    for (const auto& e : *it) out.push_back(e.get<std::string>());
  }
  return out;
}

// A download of another test group holding the node at host:port for `dur`.
inline Fd HoldNode(const std::string& host, int port, std::chrono::milliseconds dur) {
  Fd fd = TcpConnect(host, port);
  const proto::Hello h{proto::kOpDownload, 0, static_cast<uint32_t>(dur.count()), 1000, 0, 0, NewTestID()};
  const auto ack = TcpHandshake(fd.get(), h);
  EXPECT_TRUE(ack && ack->Status == proto::kStatusAccepted);
  return fd;
}

}  // namespace korvane::testsupport
