/*
 * Talks raw HTTP to a running center to check what it serves from a download folder: HEAD against
 * GET, byte ranges, and names that must be refused. Both tests go through exchange(), which writes
 * the request text itself, so an odd target is sent exactly as spelled and the answer's bytes can
 * be compared one for one. The fixture fills the folder, with decoys inside and beside it, before
 * the base fixture starts the center with --dl pointing there.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "center_fixture.h"
#include "support/sockets.h"

namespace korvane::testsupport {
namespace {

constexpr const char* kArchive = "korvane-linux-amd64.tar.gz";
// Twenty different bytes, so a body shows which offsets were sent: bytes 5-9 read "56789".
constexpr const char* kContent = "0123456789abcdefghij";

// One request on its own connection, read to the end as the peer sent it.
struct rawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // every byte after the head
};

// `extra` is put in as it stands, so it must be whole header lines, each ending in CRLF. Asking
// for close lets the read finish at the end of the answer.
rawAnswer exchange(int port, const std::string& method, const std::string& target,
                   const std::string& extra = "") {
  Fd fd = TcpConnect("127.0.0.1", port);
  EXPECT_TRUE(fd);
  EXPECT_TRUE(SendText(fd.get(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                     "Connection: close\r\n\r\n"));
  const std::string text = RecvText(fd.get());
  rawAnswer a;
  const size_t end = text.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9. Without a full head the status
  // stays 0, which fails the callers' status checks.
  if (end == std::string::npos || text.size() < 12) return a;
  a.status = std::stoi(text.substr(9, 3));
  a.body = text.substr(end + 4);
  // `end` is where the last header line's own CRLF starts, so stepping past that line puts `at` at
  // end + 2 and stops the loop.
  for (size_t at = text.find("\r\n") + 2; at < end;) {
    const size_t eol = text.find("\r\n", at), colon = text.find(':', at);
    std::string name = text.substr(at, colon - at);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Counts on one space after the colon; a repeated header keeps its last value.
    a.headers[name] = text.substr(colon + 2, eol - colon - 2);
    at = eol + 2;
  }
  return a;
}

class CenterDownloads : public CenterTest {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-it-dl-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "dl" / "sub");
    std::ofstream(root / "dl" / kArchive) << kContent;
    std::ofstream(root / "dl" / ".hidden") << "hidden";
    std::ofstream(root / "dl" / "sub" / "x") << "inside a folder";
    std::ofstream(root / "secret") << "outside the folder";
    // Last, because this starts the center, and centerArgs() needs `root` by then.
    CenterTest::SetUp();
  }
  void TearDown() override {
    CenterTest::TearDown();
    fs::remove_all(root);
  }
  std::vector<std::string> centerArgs() const override {
    return {"--token", token, "--dl", (root / "dl").string()};
  }
  fs::path root;
};

TEST_F(CenterDownloads, HeadGivesTheHeadersOfTheGetAndNoBody) {
  const std::string target = std::string("/dl/") + kArchive;
  const rawAnswer get = exchange(port, "GET", target);
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body, kContent);
  const rawAnswer head = exchange(port, "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "") << "a HEAD answer sends no body";
  for (const char* name : {"content-length", "last-modified", "accept-ranges", "content-type"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(get.headers.contains(name));
    // A header missing from HEAD compares as empty and fails here, where at() alone would throw.
    EXPECT_EQ(head.headers.count(name) ? head.headers.at(name) : "", get.headers.at(name));
  }
  EXPECT_EQ(get.headers.at("content-length"), "20");
  EXPECT_EQ(get.headers.at("accept-ranges"), "bytes");
}

TEST_F(CenterDownloads, RangesAndRefusedNamesOverTheWire) {
  struct Case {
    std::string target, range;
    int status;
    std::string body, contentRange;
  };
  std::string thousand = "bytes=0-0";  // a thousand parts of one byte, each with its own part header
  for (int i = 1; i < 1000; ++i) thousand += ",0-0";
  const std::string archive = std::string("/dl/") + kArchive;
  // Overlapping ranges are expected as one: 0-4 and 3-9 give the ten bytes 0-9. The thousand-part
  // request is expected to get the plain file with 200.
  const Case cases[] = {
      {archive, "bytes=5-9", 206, "56789", "bytes 5-9/20"},
      {archive, thousand, 200, kContent, ""},
      {archive, "bytes=0-4,3-9", 206, "0123456789", "bytes 0-9/20"},
      // The name the file system sees ends at the NUL; the header would end at the line break.
      {"/dl/" + std::string(kArchive) + "%00.exe", "", 404, "文件不存在\n", ""},
      {"/dl/" + std::string(kArchive) + "%0D%0ASet-Cookie:%20kv_session=EVIL", "", 404, "文件不存在\n", ""},
      {"/dl/..", "", 404, "文件不存在\n", ""},
      {"/dl/..%2Fsecret", "", 404, "文件不存在\n", ""},
      {"/dl/sub%2Fx", "", 404, "文件不存在\n", ""},
      {"/dl/sub", "", 404, "文件不存在\n", ""},
      {"/dl/.hidden", "", 404, "文件不存在\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const rawAnswer a = exchange(port, "GET", c.target, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.headers.count("content-range") ? a.headers.at("content-range") : "", c.contentRange);
    EXPECT_FALSE(a.headers.contains("set-cookie"));
  }
}

}  // namespace
}  // namespace korvane::testsupport
