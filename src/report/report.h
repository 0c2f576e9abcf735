#pragma once
// The published report document "korvane/v1" and the checks it passes
// before it may be stored.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "records/mtu_result.h"
#include "records/ping_result.h"
#include "records/result.h"
#include "records/trace_result.h"
#include "records/verdict.h"

namespace korvane::report {

inline constexpr char kSchema[] = "korvane/v1";

struct ClientInfo {
  std::string Version;
  std::string OS;
  std::string Arch;
  friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
};

struct NodeInfo {
  std::string ID;
  std::string Name;
  std::string Region;
  std::string Host;
  std::string Mode;
  friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

struct EgressInfo {
  std::string IP;
  std::string ASN;
  std::string ISP;
  friend bool operator==(const EgressInfo&, const EgressInfo&) = default;
};

struct Method {
  std::string Timing;
  int64_t DurationMs = 0;
  int Streams = 0;
  int BucketMs = 0;
  std::string RateLimit;
  std::string ControlPorts;  // joined with " / "
  std::string Clock;
  std::string Notes;
  friend bool operator==(const Method&, const Method&) = default;
};

struct Limitation {
  std::string Capability;
  std::string Reason;
  bool Soon = false;  // planned
  friend bool operator==(const Limitation&, const Limitation&) = default;
};

// One address family of a run measured over both (`port --families`): the
// node address it went to, its ping and its own verdict over its ports. The
// family's tests are the report's tests that carry its family.
struct FamilyRun {
  int Family = 0;  // 4 or 6
  std::string IP;
  std::optional<records::PingResult> Ping;
  records::Verdict Verdict;
  friend bool operator==(const FamilyRun&, const FamilyRun&) = default;
};

struct Report {
  std::string Schema;
  std::string ID;
  base::Time CreatedAt;
  std::string Source;  // "cli" or "web"
  std::string Title;
  ClientInfo Client;
  NodeInfo Node;
  EgressInfo Egress;
  std::optional<records::PingResult> Ping;
  std::optional<records::TraceResult> Trace;
  // Walks to single ports with increasing TTL: each blocked port's, and the
  // one that got through (marked Reference) beside them.
  std::vector<records::TraceResult> Walks;
  std::optional<records::MTUResult> MTU;
  // Unset is written as null, an empty list as [].
  std::optional<std::vector<records::Result>> Tests;
  std::vector<FamilyRun> Families;  // written only when not empty
  records::Verdict Verdict;
  report::Method Method;
  bool Public = false;
  std::string Owner;  // set only by the center
  // A private report's capability (set only by the center): its link carries
  // it, so the report is reachable by those given the link and nobody else.
  std::string Secret;
  // The publisher's own name for this report (random, from the client): a
  // post repeated after its answer was lost is answered with the report
  // stored the first time instead of being stored again.
  std::string PublishKey;
  std::vector<Limitation> Untested;

  // The text after the last "-" of the ID: the store key, file name and page address.
  std::string Short() const;
  // The first test that is not a probe, else the first test; nullptr without tests.
  // Points into Tests, so it is not offered on a temporary.
  const records::Result* Target() const&;
  const records::Result* Target() const&& = delete;
  // A copy without the owner, the secret and the publish key, fit for handing to anyone.
  Report Shareable() const;
  // Whether the center may store it: no test landed on another port, and the schema is known.
  std::expected<void, base::Error> Publishable() const;

  friend bool operator==(const Report&, const Report&) = default;
};

base::Json ToJson(const ClientInfo& c);
base::Json ToJson(const NodeInfo& n);
base::Json ToJson(const EgressInfo& e);
base::Json ToJson(const Method& m);
base::Json ToJson(const Limitation& l);
base::Json ToJson(const FamilyRun& f);
base::Json ToJson(const Report& r);
std::expected<void, base::Error> Decode(const base::Json& j, ClientInfo& out);
std::expected<void, base::Error> Decode(const base::Json& j, NodeInfo& out);
std::expected<void, base::Error> Decode(const base::Json& j, EgressInfo& out);
std::expected<void, base::Error> Decode(const base::Json& j, Method& out);
std::expected<void, base::Error> Decode(const base::Json& j, Limitation& out);
std::expected<void, base::Error> Decode(const base::Json& j, FamilyRun& out);
std::expected<void, base::Error> Decode(const base::Json& j, Report& out);

}  // namespace korvane::report
