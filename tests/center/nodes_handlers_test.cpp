#include <fstream>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "center/respond.h"
#include "fixture.h"
#include "report/node.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;
namespace fs = std::filesystem;

class NodesAPI : public CenterFixture {
 protected:
  Exchange registration(const std::string& body, const char* token = nullptr) {
    Exchange ex = request(http::verb::post, "/api/nodes/register", body);
    if (token) ex.req.set("X-Korvane-Token", token);
    call(registerNode(s_), ex);
    return ex;
  }
  void withCertificate() {
    std::ofstream(dir_ / "cert.pem") << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    std::ofstream(dir_ / "key.pem") << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    s_.nodeCert = (dir_ / "cert.pem").string();
    s_.nodeKey = (dir_ / "key.pem").string();
  }
};

TEST_F(NodesAPI, TokenAndBodyChecks) {
  s_.token = "s3cret";
  struct Case {
    const char* name;
    const char* token;
    std::string body;
    unsigned status;
    const char* answer;
  };
  const Case cases[] = {
      {"missing token", nullptr, R"({"id":"kr-01"})", 403, "forbidden\n"},
      {"wrong token", "s3creT", R"({"id":"kr-01"})", 403, "forbidden\n"},
      {"longer token", "s3cret!", R"({"id":"kr-01"})", 403, "forbidden\n"},
      {"empty id", "s3cret", R"({"id":""})", 400, "bad request\n"},
      {"not json", "s3cret", "id=kr-01", 400, "bad request\n"},
      {"nesting bomb", "s3cret", std::string(100000, '{'), 400, "bad request\n"},
      {"huge number as a port", "s3cret", R"({"id":"kr-01","web_port":1e300})", 400, "bad request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = registration(c.body, c.token);
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(ex.res.body(), c.answer);
    EXPECT_EQ(ex.res[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_TRUE(nodes_->List().empty());
  }
  EXPECT_FALSE(fs::exists(dir_ / "nodes.json"));
  Exchange ok = registration(R"({"id":"kr-01"})", "s3cret");
  EXPECT_EQ(ok.res.result_int(), 200u);
}

TEST_F(NodesAPI, FillsTheSenderAddressAndStoresDurably) {
  Exchange ex = registration(R"({"id":"kr-01","name":"首尔","mode":"range","busy":true})");
  ASSERT_EQ(ex.res.result_int(), 200u);
  EXPECT_EQ(ex.res.body(), "{\"host\":\"203.0.113.9\",\"ok\":\"1\"}\n");
  auto n = nodes_->Get("kr-01");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Host, "203.0.113.9");
  EXPECT_EQ(n->LastSeen, now_);
  auto reopened = report::NewNodeRegistry(dir_ / "nodes.json");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_TRUE((*reopened)->Get("kr-01")->Busy);
}

// A registration fills what it leaves empty from the sender: `host` from a
// sender of either family, `host6` from an IPv6 one; named addresses stay.
TEST_F(NodesAPI, FillsEachFamilyFromTheSender) {
  struct Case {
    const char* name;
    const char* peer;
    const char* body;
    const char* host;
    const char* host6;  // "" : none stored and none answered
  };
  const Case cases[] = {
      {"IPv4 sender", "203.0.113.9", R"({"id":"kr-01"})", "203.0.113.9", ""},
      {"IPv6 sender", "2001:db8::9", R"({"id":"kr-01"})", "2001:db8::9", "2001:db8::9"},
      {"IPv6 sender, IPv4 named", "2001:db8::9", R"({"id":"kr-01","host":"198.51.100.7"})", "198.51.100.7",
       "2001:db8::9"},
      {"IPv4 sender, IPv6 named", "203.0.113.9", R"({"id":"kr-01","host6":"2001:db8::7"})", "203.0.113.9",
       "2001:db8::7"},
      {"both named", "2001:db8::9", R"({"id":"kr-01","host":"kr.example","host6":"2001:db8::7"})",
       "kr.example", "2001:db8::7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = request(http::verb::post, "/api/nodes/register", c.body);
    ex.remoteHost = c.peer;
    call(registerNode(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    base::Json want = base::Json::object();
    want["host"] = c.host;
    if (*c.host6) want["host6"] = c.host6;
    want["ok"] = "1";
    EXPECT_EQ(ex.res.body(), base::DumpJson(want) + "\n");
    const auto n = nodes_->Get("kr-01");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->Host, c.host);
    EXPECT_EQ(n->Host6, c.host6);
  }
}

TEST_F(NodesAPI, CertificateOnlyWithTokenCertAndWebHost) {
  withCertificate();
  struct Case {
    const char* name;
    const char* token;
    const char* body;
    bool cert;
  };
  const Case cases[] = {
      {"token, cert, web host", "t", R"({"id":"kr-01","web_host":"kr-01.example.net"})", true},
      {"no web host", "t", R"({"id":"kr-01"})", false},
      {"no token configured", "", R"({"id":"kr-01","web_host":"kr-01.example.net"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.token = c.token;
    Exchange ex = registration(c.body, c.token);
    ASSERT_EQ(ex.res.result_int(), 200u);
    const base::Json j = base::Json::parse(ex.res.body());
    EXPECT_EQ(j.contains("web_cert"), c.cert);
    EXPECT_EQ(j.contains("web_key"), c.cert);
    if (c.cert) {
      EXPECT_TRUE(std::string(j["web_key"]).starts_with("-----BEGIN PRIVATE KEY-----"));
    }
  }
  s_.token = "t";
  s_.nodeKey = (dir_ / "missing.pem").string();
  Exchange unreadable = registration(R"({"id":"kr-01","web_host":"kr-01.example.net"})", "t");
  EXPECT_EQ(unreadable.res.result_int(), 200u);
  EXPECT_FALSE(base::Json::parse(unreadable.res.body()).contains("web_cert"));
}

TEST_F(NodesAPI, ListMarksNodesOnlineForLessThan90Seconds) {
  for (const char* id : {"kr-01", "jp-01"})
    ASSERT_TRUE(registration(base::Sprintf(R"({"id":"%s","host":"h-%s"})", id, id)).res.result_int() == 200u);
  struct Case {
    int age;
    bool online;
  };
  for (const Case& c : {Case{0, true}, Case{89, true}, Case{90, false}, Case{3600, false}}) {
    SCOPED_TRACE(c.age);
    const base::Time registered = now_;
    s_.now = [registered, c] { return registered.Add(std::chrono::seconds(c.age)); };
    Exchange ex = request(http::verb::get, "/api/nodes");
    call(apiNodes(s_), ex);
    const base::Json list = base::Json::parse(ex.res.body());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "jp-01");
    EXPECT_EQ(list[0]["online"], c.online);
    EXPECT_EQ(sampleNodeHost(s_), c.online ? "h-jp-01" : "<节点地址>");
  }
}

// One handler serves the center's whole run: its answer must follow the clock
// (a silent node drops out with no change to the table) and every registration,
// byte for byte what writeJSON makes of the rows.
TEST_F(NodesAPI, OneHandlerFollowsTheClockAndEveryRegistration) {
  const Handler list = apiNodes(s_);
  auto answer = [&] {
    Exchange ex = request(http::verb::get, "/api/nodes");
    call(list, ex);
    EXPECT_EQ(ex.res[http::field::content_type], "application/json; charset=utf-8");
    return ex.res.body();
  };
  auto want = [&] {
    base::Json rows = base::Json::array();
    for (const report::Node& n : nodes_->List()) {
      base::Json row = report::ToJson(n);
      row["online"] = n.Online(now_);
      rows.push_back(std::move(row));
    }
    Exchange ex = request(http::verb::get, "/api/nodes");
    writeJSON(ex, 200, rows);
    return ex.res.body();
  };
  struct Step {
    const char* name;
    int advance;               // seconds, before the registration
    const char* registration;  // may be null
    std::vector<std::string> online;
  };
  const Step steps[] = {
      {"empty table", 0, nullptr, {}},
      {"kr-01 registers", 0, R"({"id":"kr-01","name":"<b>首尔</b> & co","web_port":8443})", {"kr-01"}},
      {"jp-01 registers a minute later", 60, R"({"id":"jp-01","busy":true,"waiting":2})", {"jp-01", "kr-01"}},
      {"kr-01 silent for 90 s", 30, nullptr, {"jp-01"}},
      {"kr-01 is back with other fields", 10, R"({"id":"kr-01","name":"首尔-2"})", {"jp-01", "kr-01"}},
      {"both silent", 200, nullptr, {}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    now_ = now_.Add(std::chrono::seconds(st.advance));
    if (st.registration) {
      ASSERT_EQ(registration(st.registration).res.result_int(), 200u);
    }
    const std::string body = answer();
    EXPECT_EQ(body, want());
    std::vector<std::string> online;
    for (const base::Json& row : base::Json::parse(body))
      if (row["online"] == true) online.push_back(row["id"]);
    EXPECT_EQ(online, st.online);
  }
}

}  // namespace
}  // namespace korvane::center
