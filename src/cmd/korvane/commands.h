#pragma once
// The sub-commands: each takes the run's stop token (cancelled by SIGINT and
// SIGTERM) and the words after its name, and returns the exit code.

#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "measure/resolve.h"
#include "records/verdict.h"

namespace korvane::cli {

// Exit codes shared by the commands.
inline constexpr int kExitOK = 0;
inline constexpr int kExitDegraded = 1;
inline constexpr int kExitBlocked = 2;  // also option syntax errors
// No node to measure: none found, or it stopped answering during the run
// (what was measured is then incomplete and the verdict inconclusive).
inline constexpr int kExitNoNode = 3;
inline constexpr int kExitUsage = 5;
// Stopped by SIGINT or SIGTERM, as shells expect of an interrupted program.
inline constexpr int kExitInterrupted = 130;

// The port command's code from its port verdicts: 2 for a blocked port, 1 for
// shaping or degradation, else 0.
int verdictExitCode(const std::vector<records::PortVerdict>& verdicts);

using Command = int (*)(std::stop_token ctx, std::span<const std::string> words);

int cmdPort(std::stop_token ctx, std::span<const std::string> words);
int cmdQuick(std::stop_token ctx, std::span<const std::string> words);
struct common;
struct target;

// What a port run does after its first round: walk the blocked ports (locate)
// and measure a port the first round singles out again (confirm).
struct portFollowUp {
  bool locate = true;
  bool confirm = true;
};
// port after its options, the port list and the node are settled.
int runPort(std::stop_token ctx, const common& c, const target& t, const std::vector<int>& ports, int control,
            bool up, portFollowUp follow = {});
// port --families: the ports over IPv4 and then over IPv6 when the node lists
// both and this machine routes both, else over the one it can, saying why.
int runPortFamilies(std::stop_token ctx, const common& c, const target& t, const std::vector<int>& ports,
                    int control, bool up, portFollowUp follow = {},
                    const measure::RouteCheck& routable = measure::HasRoute);
// trace --port: one port's path hop by hop and where it ends.
int tracePort(std::stop_token ctx, const common& c, const target& t, int port, int maxHops, int probes);
// quick after its options: node, header, ports, ping, probes, baseline.
int runQuick(std::stop_token ctx, const common& c, const std::string& portList, int control);
int cmdProbe(std::stop_token ctx, std::span<const std::string> words);
int cmdProto(std::stop_token ctx, std::span<const std::string> words);
int cmdMatrix(std::stop_token ctx, std::span<const std::string> words);
int cmdNodes(std::stop_token ctx, std::span<const std::string> words);
int cmdMTU(std::stop_token ctx, std::span<const std::string> words);
int cmdTrace(std::stop_token ctx, std::span<const std::string> words);
int cmdLogin(std::stop_token ctx, std::span<const std::string> words);
int cmdLogout(std::stop_token ctx, std::span<const std::string> words);
int cmdWhoami(std::stop_token ctx, std::span<const std::string> words);
int cmdUpdate(std::stop_token ctx, std::span<const std::string> words);
int cmdPublish(std::stop_token ctx, std::span<const std::string> words);

}  // namespace korvane::cli
