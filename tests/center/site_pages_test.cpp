/*
 * Renders the center's public pages through their handlers and checks that a hostile Host header
 * or node record stays plain text and gets no say in the content policy. SitePages stores nodes in
 * nodes_, the handlers are built from s_, and the tests search the body and headers for what must
 * and must not be there. The choice of node origins and the serving of static files are also
 * tested on their own, without the fixture.
 */
#include <gtest/gtest.h>

#include "center/site_csp.h"
#include "fixture.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;

class SitePages : public CenterFixture {
 protected:
  // Stores a node that is ready to serve web tests; host is the address the docs page puts into
  // its iperf3 sample. The name carries tags on purpose, so a page that prints it has to escape
  // it. A failed ASSERT leaves only this method, and the calling test runs on.
  void registerNode(const std::string& id, const std::string& webHost, int webPort, const std::string& host) {
    report::Node n;
    n.ID = id;
    n.Name = "<b>" + id + "</b>";
    n.Host = host;
    n.WebHost = webHost;
    n.WebPort = webPort;
    n.WebReady = true;
    ASSERT_TRUE(nodes_->Upsert(n));
  }
};

// Unescaped, the quote and bracket would close an attribute and its tag, and a script would
// follow.
constexpr const char* kHostileHost = "x\"><script>alert(3)</script>";

TEST_F(SitePages, HostileHostStaysText) {
  registerNode("kr-01", "n1.korvane.test", 443, "198.18.0.7");
  struct Case {
    const char* path;
    Handler (*handler)(const server&);
    const char* mustHave;
  };
  const Case cases[] = {
      {"/", index, "端口级链路检测"},
      {"/docs", docs, "iperf3 -c 198.18.0.7 -p 8080 -t 5 -P 2"},
      {"/cli", cliPage, "/dl/korvane-linux-amd64.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Exchange ex = request(http::verb::get, c.path);
    ex.req.set(http::field::host, kHostileHost);
    call(c.handler(s_), ex);
    ASSERT_EQ(ex.res.result_int(), 200u);
    EXPECT_EQ(ex.res[http::field::content_type], "text/html; charset=utf-8");
    const std::string& page = ex.res.body();
    EXPECT_NE(page.find(c.mustHave), std::string::npos);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("\"><script"), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);  // rendered whole
  }
  // The docs page shows the origin in its sample link, escaped.
  Exchange ex = request(http::verb::get, "/docs");
  ex.req.set(http::field::host, kHostileHost);
  call(docs(s_), ex);
  EXPECT_NE(ex.res.body().find("http://x&quot;&gt;&lt;script&gt;alert(3)&lt;/script&gt;/r/3F7A2C"),
            std::string::npos);
}

TEST_F(SitePages, SampleNodeFallsBackWithoutNodes) {
  Exchange ex = request(http::verb::get, "/docs");
  ex.req.set(http::field::host, "center.test");
  call(docs(s_), ex);
  // The placeholder's own angle brackets are escaped as well, or the browser would take it for a
  // tag and show nothing.
  EXPECT_NE(ex.res.body().find("iperf3 -c &lt;节点地址&gt; -p 8080"), std::string::npos);
  EXPECT_NE(ex.res.body().find("http://center.test/r/3F7A2C"), std::string::npos);
}

TEST_F(SitePages, PolicyAllowsTheCenterAndRegisteredWebFronts) {
  registerNode("kr-01", "n1.korvane.test", 8443, "198.18.0.7");
  // Copied into the header as it is, the semicolon in this host would end connect-src and start a
  // directive of its own.
  registerNode("kr-02", "evil.test; script-src *", 443, "198.18.0.8");
  // A good host name, but port 0 can't be connected to, so the node is left out.
  registerNode("kr-03", "n3.korvane.test", 0, "198.18.0.9");
  Exchange ex = request(http::verb::get, "/");
  call(index(s_), ex);
  const std::string csp(ex.res["Content-Security-Policy"]);
  // The semicolon belongs to the search: it proves that nothing follows 'self', such as
  // 'unsafe-inline'.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' https://n1.korvane.test:8443;"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("evil"), std::string::npos);
  EXPECT_EQ(csp.find("n3.korvane.test"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  // The page's script is told the same list, and offers no node outside it.
  EXPECT_NE(ex.res.body().find("<meta name=\"korvane-connect\" content=\"https://n1.korvane.test:8443\">"),
            std::string::npos);
}

TEST(SiteCSP, OriginsAreDistinctAndChecked) {
  struct Case {
    const char* host;
    int port;
    bool kept;
  };
  const Case cases[] = {
      {"n1.korvane.test", 443, true},
      {"198.18.0.1", 8443, true},
      {"", 443, false},
      {"a b", 443, false},
      {"a'b", 443, false},
      {"n1.test", 65536, false},
      {"n1.test", -1, false},
      {"N-2.Example.COM", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    report::Node n;
    n.WebHost = c.host;
    n.WebPort = c.port;
    // The node is passed twice, so a kept row also shows that duplicates collapse into one origin.
    const auto got = nodeWebOrigins({n, n});
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(got[0], "https://" + std::string(c.host) + ":" + std::to_string(c.port));
    }
  }
}

// The kind of file decides, not just its presence: pages and images get the same plain 404 as a
// missing name.
TEST(StaticFiles, OnlyScriptsAndStylesAreServed) {
  struct Case {
    const char* name;
    unsigned status;
    const char* type;
  };
  const Case cases[] = {
      {"home.js", 200, "text/javascript; charset=utf-8"}, {"site.css", 200, "text/css; charset=utf-8"},
      {"index.html", 404, "text/plain; charset=utf-8"},   {"logo.svg", 404, "text/plain; charset=utf-8"},
      {"missing.js", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange ex = CenterFixture::request(http::verb::get, std::string("/static/") + c.name);
    // No router runs here, so the name from the path is set by hand.
    ex.params["name"] = c.name;
    CenterFixture::call(staticFile(), ex);
    EXPECT_EQ(ex.res.result_int(), c.status);
    EXPECT_EQ(ex.res[http::field::content_type], c.type);
    if (c.status == 200) {
      // Makes browsers keep to the declared type instead of guessing one from the content.
      EXPECT_EQ(ex.res["X-Content-Type-Options"], "nosniff");
      EXPECT_GT(ex.res.body().size(), 100u);
    }
  }
}

}  // namespace
}  // namespace korvane::center
