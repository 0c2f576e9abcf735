#include <gtest/gtest.h>

#include "base/json.h"
#include "report/report.h"

namespace korvane::report {
namespace {

using records::Result;

// Takes the fields as Beijing local time and keeps that offset, so the text ends in +08:00 and not
// in Z.
base::Time beijing(int y, int mo, int d, int h, int mi, int s, int ns) {
  return base::Time::FromCivil({y, mo, d, h, mi, s, ns}, base::kBeijingOffsetSeconds);
}

Report fullReport() {
  Report r;
  r.Schema = kSchema;
  r.ID = "KV-20260314-3FA9C0";
  r.CreatedAt = beijing(2026, 3, 14, 9, 30, 5, 120000000);
  r.Source = "cli";
  r.Title = "端口测速";
  r.Client = {"v1.2.3", "linux", "amd64"};
  r.Node = {"kr-01", "首尔 1", "kr", "kr-01.example", "range"};
  r.Egress = {"203.0.113.7", "AS4134", "电信"};
  r.Ping = records::PingResult{.Sent = 3, .Recv = 3, .AvgMs = 30.5};
  r.Trace = records::TraceResult{.Host = "kr-01.example", .Truncated = true};
  r.Walks = {
      {.Host = "kr-01.example", .Port = 8443, .Proto = "tcp", .Hops = {{.TTL = 1, .Loss = 100}}, .Sent = 2}};
  r.MTU = records::MTUResult{.PathMTU = 1500, .Probes = 7};
  r.Tests = std::vector<Result>{{.Port = 443,
                                 .Proto = "tcp",
                                 .Dir = "down",
                                 .Streams = 4,
                                 .DurMs = 8000,
                                 .Bytes = 1000,
                                 .Mbps = 0.001,
                                 .ObservedPort = 443,
                                 .Reach = records::kReachOK}};
  r.Verdict = {.Kind = "ok", .Title = "t", .Detail = "d", .Confidence = "high", .Evidence = {"e"}};
  r.Method = {"按时间", 8000, 4, 100, "无", "80 / 8443", "单调时钟", "备注"};
  r.Public = true;
  r.Owner = "acct-1";
  r.Untested = {{"UDP", "浏览器不能发 UDP", true}, {"ICMP", "r", false}};
  return r;
}

constexpr char kFullJson[] =
    R"({"schema":"korvane/v1","id":"KV-20260314-3FA9C0","created_at":"2026-03-14T09:30:05.12+08:00",)"
    R"("source":"cli","title":"端口测速","client":{"version":"v1.2.3","os":"linux","arch":"amd64"},)"
    R"("node":{"id":"kr-01","name":"首尔 1","region":"kr","host":"kr-01.example","mode":"range"},)"
    R"("egress":{"ip":"203.0.113.7","asn":"AS4134","isp":"电信"},)"
    R"("ping":{"sent":3,"recv":3,"loss_pct":0,"min_ms":0,"avg_ms":30.5,"max_ms":0,"mdev_ms":0},)"
    R"("trace":{"host":"kr-01.example","truncated":true},)"
    R"("walks":[{"host":"kr-01.example","port":8443,"proto":"tcp","hops":[{"ttl":1,"loss_pct":100}],"sent":2}],)"
    R"("mtu":{"path_mtu":1500,"probes":7},)"
    R"("tests":[{"port":443,"proto":"tcp","dir":"down","streams":4,"dur_ms":8000,"bytes":1000,"mbps":0.001,)"
    R"("observed_port":443,"reach":"ok"}],)"
    R"("verdict":{"kind":"ok","title":"t","detail":"d","confidence":"high","evidence":["e"],"control_ports":null},)"
    R"("method":{"timing":"按时间","duration_ms":8000,"streams":4,"bucket_ms":100,"rate_limit":"无",)"
    R"("control_ports":"80 / 8443","clock":"单调时钟","notes":"备注"},"public":true,"owner":"acct-1",)"
    R"("untested":[{"capability":"UDP","reason":"浏览器不能发 UDP","soon":true},{"capability":"ICMP","reason":"r"}]})";

// Unset values show up in two ways. The lists tests, evidence and control_ports are written as
// null, while ping, trace, mtu, owner and untested disappear, as do the method's notes. egress
// shrinks to {}, node keeps just its id, and public is written even when false.
constexpr char kBareJson[] =
    R"({"schema":"","id":"","created_at":"0001-01-01T00:00:00Z","source":"","title":"",)"
    R"("client":{"version":"","os":"","arch":""},"node":{"id":""},"egress":{},"tests":null,)"
    R"("verdict":{"kind":"","title":"","detail":"","confidence":"","evidence":null,"control_ports":null},)"
    R"("method":{"timing":"","duration_ms":0,"streams":0,"bucket_ms":0,"rate_limit":"","control_ports":"",)"
    R"("clock":""},"public":false})";

TEST(ReportJson, ExactText) {
  struct Case {
    const char* name;
    Report report;
    std::string want;
  };
  Report emptyTests;
  // Tests is optional, and emplace() sets it to an empty list, which is written as [] where an
  // unset one is null.
  emptyTests.Tests.emplace();
  std::string emptyTestsJson = kBareJson;
  // The first null in kBareJson is the value of tests, and only that one is replaced. A null key
  // written earlier in the text would make this hit the wrong place.
  emptyTestsJson.replace(emptyTestsJson.find("null"), 4, "[]");
  const Case cases[] = {
      {"every key", fullReport(), kFullJson},
      {"bare report: no optional keys, zero time, null tests", Report{}, kBareJson},
      {"an empty list of tests is not an unset one", emptyTests, emptyTestsJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::DumpJson(ToJson(c.report)), c.want);
  }
}

// A run over both families carries each family's address, ping and verdict
// between the tests and the overall verdict.
Report bothFamilies() {
  Report r;
  r.Tests = std::vector<Result>{{.Port = 443, .Proto = "tcp", .Family = 4, .Dir = "down"},
                                {.Port = 443, .Proto = "tcp", .Family = 6, .Dir = "down"}};
  r.Families = {{.Family = 4,
                 .IP = "198.18.0.1",
                 .Ping = records::PingResult{.Sent = 3, .Recv = 3, .Family = 4},
                 .Verdict = {.Kind = "ok", .Title = "v4"}},
                {.Family = 6, .IP = "fd00::1", .Verdict = {.Kind = "port_shaping", .Title = "v6"}}};
  return r;
}

TEST(ReportJson, FamiliesSitBetweenTestsAndVerdict) {
  const std::string text = base::DumpJson(ToJson(bothFamilies()));
  const std::string want =
      R"("tests":[{"port":443,"proto":"tcp","family":4,"dir":"down","streams":0,"dur_ms":0,"bytes":0,"mbps":0,)"
      R"("observed_port":0,"reach":""},{"port":443,"proto":"tcp","family":6,"dir":"down","streams":0,"dur_ms":0,)"
      R"("bytes":0,"mbps":0,"observed_port":0,"reach":""}],"families":[{"family":4,"ip":"198.18.0.1",)"
      R"("ping":{"sent":3,"recv":3,"loss_pct":0,"min_ms":0,"avg_ms":0,"max_ms":0,"mdev_ms":0,"family":4},)"
      R"("verdict":{"kind":"ok","title":"v4","detail":"","confidence":"","evidence":null,"control_ports":null}},)"
      R"({"family":6,"ip":"fd00::1","verdict":{"kind":"port_shaping","title":"v6","detail":"","confidence":"",)"
      R"("evidence":null,"control_ports":null}}],"verdict":)";
  EXPECT_NE(text.find(want), std::string::npos) << text;
}

TEST(ReportJson, RoundTrip) {
  Report emptyTests;
  emptyTests.Tests.emplace();
  const Report cases[] = {fullReport(), Report{}, emptyTests, bothFamilies()};
  for (const Report& want : cases) {
    const std::string text = base::DumpJson(ToJson(want));
    SCOPED_TRACE(text);
    auto got = base::DecodeJson<Report>(text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, want);
    // Time equality is by instant; the zone must survive too.
    EXPECT_EQ(got->CreatedAt.OffsetSeconds(), want.CreatedAt.OffsetSeconds());
    EXPECT_EQ(base::DumpJson(ToJson(*got)), text);
  }
}

TEST(ReportJson, WrongKindsFail) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  const Case cases[] = {
      {R"({"tests":{}})", "Report.tests"},
      {R"({"tests":[{"port":"x"}]})", "Result.port"},
      {R"({"tests":[{"bytes":1e300}]})", "Result.bytes"},
      {R"({"created_at":"yesterday"})", "time"},
      {R"({"created_at":0})", "Report.created_at"},
      {R"({"public":"yes"})", "Report.public"},
      {R"({"verdict":[]})", "Verdict"},
      {R"({"node":"kr-01"})", "NodeInfo"},
      {R"({"method":{"duration_ms":1.5}})", "Method.duration_ms"},
      {R"({"untested":[{"soon":"later"}]})", "Limitation.soon"},
      {R"({"ping":{"sent":-1e300}})", "PingResult.sent"},
      {R"({"families":[{"family":"v6"}]})", "FamilyRun.family"},
      {R"("korvane/v1")", "Report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base::DecodeJson<Report>(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find(c.mentions), std::string::npos) << r.error().Message();
  }
}

TEST(ReportJson, UnknownAndMissingKeys) {
  // The unknown key is skipped together with its nested value, and null for ping or tests counts
  // as unset. Absent keys keep their defaults, so the result differs from Report{} in Schema
  // alone.
  auto r =
      base::DecodeJson<Report>(R"({"schema":"korvane/v1","extra":[{"deep":true}],"ping":null,"tests":null})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  Report want;
  want.Schema = kSchema;
  EXPECT_EQ(*r, want);
}

}  // namespace
}  // namespace korvane::report
