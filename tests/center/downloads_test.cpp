/*
 * Tests the download routes from request target to the bytes sent. A found file is answered
 * through fileRes as a streamed response, while errors, 304 and the HTML page use the ordinary
 * res, so the tests check which of the two is filled. Requests go either through the route table
 * with get, or straight to serveDL when a test needs extra headers.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "center/dl_index.h"
#include "fixture.h"

namespace korvane::center {
namespace {

namespace fs = std::filesystem;
using testing::CenterFixture;

// The bytes a streamed answer would put on the wire after its header.
std::string bodyOf(const http::response<FileBody>& res) {
  // Drives the writer the way the serializer would: init first, then get until it returns nothing
  // or marks a piece as the last.
  FileBody::writer w(res.base(), res.body());
  boost::system::error_code ec;
  w.init(ec);
  std::string out;
  while (auto piece = w.get(ec)) {
    out.append(static_cast<const char*>(piece->first.data()), piece->first.size());
    if (!piece->second) break;
  }
  EXPECT_FALSE(ec);
  return out;
}

class Downloads : public CenterFixture {
 protected:
  void SetUp() override {
    // Must run first, because it creates dir_ and fills s_.
    CenterFixture::SetUp();
    fs::create_directory(dir_ / "dl");
    std::ofstream(dir_ / "dl" / "korvane-linux-amd64.tar.gz") << "0123456789abcdefghij";
    std::ofstream(dir_ / "dl" / "update.json") << "{}";
    std::ofstream(dir_ / "dl" / ".release.json") << R"({"korvane-linux-amd64.tar.gz":{"version":"v9"}})";
    fs::create_directory(dir_ / "dl" / "sub");
    dl_ = std::make_unique<dlIndex>(dir_ / "dl");
    // The server only borrows the index; dl_ owns it and has to stay alive while requests run.
    s_.dl = dl_.get();
  }
  // Follows a request's real path: split the target, find the route, copy its parameters, run the
  // handler. Without a matching route it records a failure and returns the Exchange with its
  // answer untouched.
  Exchange get(const std::string& target, http::verb verb = http::verb::get) {
    Exchange ex = request(verb, target);
    const Router router = Routes(s_);
    auto m = router.Find(std::string(http::to_string(verb)), segments(target));
    EXPECT_TRUE(m.route) << target;
    if (!m.route) return ex;
    ex.params = m.params;
    call(m.route->handler, ex);
    return ex;
  }
  static std::vector<std::string> segments(const std::string& target) {
    std::string path;
    std::vector<std::string> segs;
    SplitPath(target, path, segs);
    return segs;
  }
  std::unique_ptr<dlIndex> dl_;
};

// get expects a route for each target, so these names have to reach the handler and be refused
// there. An encoded slash therefore has to stay inside one segment instead of splitting the path.
// The answer is the same as for a missing file.
TEST_F(Downloads, RefusedNamesAre404) {
  for (const std::string target : {"/dl/.release.json", "/dl/..", "/dl/%2E%2E", "/dl/sub", "/dl/sub%2Fx",
                                   "/dl/..%2F..%2Fetc%2Fpasswd", "/dl/missing.zip", "/dl/.%2Frelease.json",
                                   // The file system would stop at the NUL and serve update.json.
                                   "/dl/update.json%00.exe", "/dl/update.json%0D%0AX-Evil:%201",
                                   "/dl/update.json%0A", "/dl/update.json%09"}) {
    SCOPED_TRACE(target);
    Exchange ex = get(target);
    EXPECT_FALSE(ex.fileRes.has_value());
    EXPECT_EQ(ex.res.result_int(), 404u);
    EXPECT_EQ(ex.res.body(), "文件不存在\n");
  }
}

TEST_F(Downloads, WholeFileWithHeaders) {
  Exchange ex = get("/dl/update.json");
  ASSERT_TRUE(ex.fileRes.has_value());
  const auto& res = *ex.fileRes;
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(res[http::field::content_disposition], "attachment; filename=update.json");
  EXPECT_EQ(res[http::field::accept_ranges], "bytes");
  EXPECT_FALSE(res[http::field::last_modified].empty());
  EXPECT_EQ(res[http::field::content_length], "2");
  EXPECT_EQ(bodyOf(res), "{}");
}

TEST_F(Downloads, RangesGiveTheRightBytes) {
  Exchange one = request(http::verb::get, "/dl/korvane-linux-amd64.tar.gz");
  one.req.set(http::field::range, "bytes=5-9");
  // The route table is bypassed here, so the name it would have extracted is set by hand.
  one.params["name"] = "korvane-linux-amd64.tar.gz";
  call(serveDL(s_), one);
  ASSERT_TRUE(one.fileRes.has_value());
  EXPECT_EQ(one.fileRes->result_int(), 206u);
  EXPECT_EQ((*one.fileRes)[http::field::content_range], "bytes 5-9/20");
  // Both ends of a range are inclusive, so 5-9 is five bytes.
  EXPECT_EQ(bodyOf(*one.fileRes), "56789");

  Exchange two = request(http::verb::get, "/dl/korvane-linux-amd64.tar.gz");
  // -2 asks for the last two bytes, which in a file of 20 are offsets 18 and 19.
  two.req.set(http::field::range, "bytes=0-1,-2");
  two.params["name"] = "korvane-linux-amd64.tar.gz";
  call(serveDL(s_), two);
  ASSERT_TRUE(two.fileRes.has_value());
  const std::string type((*two.fileRes)[http::field::content_type]);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // The boundary is read from the answer, so the test does not depend on how it is chosen.
  const std::string mark = type.substr(type.find('=') + 1);
  const std::string body = bodyOf(*two.fileRes);
  EXPECT_EQ(body,
            "--" + mark +
                "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: application/octet-stream\r\n\r\n01" +
                "\r\n--" + mark +
                "\r\nContent-Range: bytes 18-19/20\r\nContent-Type: application/octet-stream\r\n\r\nij" +
                "\r\n--" + mark + "--\r\n");
  // The length covers the boundaries and part headers too, not just the four bytes of file data.
  EXPECT_EQ((*two.fileRes)[http::field::content_length], std::to_string(body.size()));
}

TEST_F(Downloads, NotModifiedAndUnsatisfiable) {
  Exchange first = get("/dl/update.json");
  const std::string modified((*first.fileRes)[http::field::last_modified]);
  Exchange again = request(http::verb::get, "/dl/update.json");
  // The server's own Last-Modified is sent back unchanged, so the times are equal, and equal
  // counts as not modified.
  again.req.set(http::field::if_modified_since, modified);
  again.params["name"] = "update.json";
  call(serveDL(s_), again);
  EXPECT_FALSE(again.fileRes.has_value());
  EXPECT_EQ(again.res.result_int(), 304u);

  Exchange past = request(http::verb::get, "/dl/update.json");
  past.req.set(http::field::range, "bytes=5-");
  past.params["name"] = "update.json";
  call(serveDL(s_), past);
  EXPECT_EQ(past.res.result_int(), 416u);
  // The range starts at 5 in a file of two bytes; the answer names the real size so the client can
  // ask again.
  EXPECT_EQ(past.res[http::field::content_range], "bytes */2");
}

TEST_F(Downloads, WithoutADirectoryNothingIsServed) {
  // Cleared before get builds its routes.
  s_.dl = nullptr;
  Exchange ex = get("/dl/update.json");
  EXPECT_EQ(ex.res.result_int(), 404u);
  Exchange page = get("/download");
  EXPECT_NE(page.res.body().find("这台中心还没放构建产物。"), std::string::npos);
}

TEST_F(Downloads, PageListsFilesWithVersionAndDigest) {
  std::ofstream(dir_ / "dl" / "korvane-<b>.zip") << "x";
  Exchange ex = get("/download");
  const std::string& page = ex.res.body();
  EXPECT_EQ(ex.res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.find("命令行版"), std::string::npos);
  EXPECT_NE(page.find("Linux x64"), std::string::npos);
  EXPECT_NE(page.find("版本 v9"), std::string::npos);
  EXPECT_NE(page.find("20 B"), std::string::npos);
  EXPECT_NE(page.find("href=\"/dl/korvane-linux-amd64.tar.gz\""), std::string::npos);
  EXPECT_EQ(page.find("update.json"), std::string::npos) << "no rule lists the manifest";
  // The search covers the whole page, so the template itself must not contain a bare <b> tag
  // either.
  EXPECT_EQ(page.find("<b>"), std::string::npos) << "names are escaped";
  EXPECT_NE(page.find("korvane-&lt;b&gt;.zip"), std::string::npos);
  EXPECT_NE(page.find("iperf3 -c &lt;节点地址&gt; -p 8080"), std::string::npos);
}

}  // namespace
}  // namespace korvane::center
