#include <gtest/gtest.h>

#include "base/json.h"
#include "report/report.h"

namespace korvane::report {
namespace {

using records::kReachOK;
using records::kReachRefused;
using records::Result;

Result test(const char* dir, int port = 443, int observed = 443, records::Reach reach = kReachOK) {
  return {.Port = port, .Proto = "tcp", .Dir = dir, .ObservedPort = observed, .Reach = reach};
}

TEST(Report, Short) {
  struct Case {
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {"KV-20260314-3FA9C0", "3FA9C0"},
      {"ABC", "ABC"},
      {"KV-20260314-", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Report r;
    r.ID = c.id;
    EXPECT_EQ(r.Short(), c.want);
  }
}

TEST(Report, Target) {
  struct Case {
    const char* name;
    std::optional<std::vector<Result>> tests;
    int want;  // index into tests, -1 for none
  };
  const Case cases[] = {
      {"first non-probe", std::vector{test("probe", 1), test("probe", 2), test("down", 3)}, 2},
      {"only probes", std::vector{test("probe", 1), test("probe", 2)}, 0},
      {"first of several", std::vector{test("up", 1), test("down", 2)}, 0},
      {"empty list", std::vector<Result>{}, -1},
      {"unset list", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report r;
    r.Tests = c.tests;
    const Result* got = r.Target();
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr);
    } else {
      // Compares addresses, not values: Target must point into r.Tests itself, so the result lives
      // no longer than that vector's storage.
      EXPECT_EQ(got, &(*r.Tests)[c.want]);
    }
  }
}

TEST(Report, ShareableDropsOnlyTheOwnerAndTheSecret) {
  Report r;
  r.Schema = kSchema;
  r.ID = "KV-20260314-3FA9C0";
  r.Owner = "acct-7";
  r.Secret = "0123456789abcdef0123456789abcdef";
  r.Tests = std::vector{test("down")};
  r.Untested = {{"UDP", "r", true}};
  const Report shared = r.Shareable();
  EXPECT_EQ(r.Owner, "acct-7");
  EXPECT_EQ(base::DumpJson(ToJson(shared)).find("\"owner\""), std::string::npos);
  EXPECT_EQ(base::DumpJson(ToJson(shared)).find("\"secret\""), std::string::npos);
  EXPECT_NE(base::DumpJson(ToJson(r)).find("\"secret\":\"0123456789abcdef0123456789abcdef\""),
            std::string::npos)
      << "the stored form keeps it";
  Report expected = r;
  expected.Owner.clear();
  expected.Secret.clear();
  EXPECT_EQ(shared, expected);
}

TEST(Report, Publishable) {
  struct Case {
    const char* name;
    const char* schema;
    std::vector<Result> tests;
    const char* error;  // nullptr when publishable
  };
  // A mismatch blocks publishing when the port was reached, but not when the observed port is 0 or
  // the connection was refused. In the ordering case 443/443 and 80/80 pass, then 443→8443 fails
  // before 22→2222 is reported and before the schema is looked at.
  const Case cases[] = {
      {"matching ports", kSchema, {test("down"), test("up")}, nullptr},
      {"node did not report a port", kSchema, {test("down", 443, 0)}, nullptr},
      {"refused with another observed port", kSchema, {test("probe", 443, 8443, kReachRefused)}, nullptr},
      {"port rule comes before schema rule",
       "korvane/v2",
       {test("probe"), test("down", 80, 80), test("up", 443, 8443), test("down", 22, 2222)},
       "report: 端口 443 的测量实际落在 8443 上，拒绝发布"},
      {"other schema", "korvane/v2", {test("down")}, R"(report: 未知 schema "korvane/v2")"},
      {"empty schema", "", {}, R"(report: 未知 schema "")"},
      {"schema quoted with escapes", "v1\"\n", {}, R"(report: 未知 schema "v1\"\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report r;
    r.Schema = c.schema;
    r.Tests = c.tests;
    auto got = r.Publishable();
    if (c.error == nullptr) {
      // The streamed part runs only when the expectation fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace korvane::report
