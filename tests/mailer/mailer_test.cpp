/*
 * Checks the JSON body built for a mail and the result of sending it, good or bad. The cases go
 * through send(), which turns the asynchronous Send into a plain call, and aim it at a local stub
 * service, an unreachable port or a directory. The stub and the directory let a case inspect what
 * was delivered, while failures are judged by message, upstream status and Caller().
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mailer/mailer.h"
#include "support/resend_stub.h"

namespace korvane::mailer {
namespace {

namespace fs = std::filesystem;
using testsupport::ResendStub;

std::expected<void, SendError> send(const Mailer& m, std::vector<std::string> to,
                                    std::vector<Attachment> files = {}) {
  // co_spawn only queues the work; io.run() drives it and returns once nothing is left, so `out`
  // is filled before it is read and the captured references stay valid.
  boost::asio::io_context io;
  std::optional<std::expected<void, SendError>> out;
  boost::asio::co_spawn(io, m.Send(std::move(to), "主题", "正文\n", std::move(files)),
                        [&](std::exception_ptr e, std::expected<void, SendError> r) {
                          // Rethrowing here leaves through io.run(), so an exception reaches the
                          // test and the empty `out` is never dereferenced.
                          if (e) std::rethrow_exception(e);
                          out = std::move(r);
                        });
  io.run();
  return *out;
}

TEST(Payload, KeysInOrderAttachmentsInBase64AndOmittedWhenNone) {
  const base::Json with =
      Payload("korvane <a@x.com>", {"b@y.com"}, "s", "t", {{"r.html", "<p>"}, {"r.json", "{}"}});
  // Comparing the dumped text pins the key order too. "<p>" is three bytes and encodes to four
  // characters unpadded; "{}" is two and needs one "=".
  EXPECT_EQ(with.dump(),
            R"({"from":"korvane <a@x.com>","to":["b@y.com"],"subject":"s","text":"t","attachments":)"
            R"([{"filename":"r.html","content":"PHA+"},{"filename":"r.json","content":"e30="}]})");
  EXPECT_FALSE(Payload("f", {"b@y.com"}, "s", "t", {}).contains("attachments"));
}

TEST(Send, AgainstTheServiceStandIn) {
  struct Case {
    const char* name;
    ResendStub::Mode mode;
    std::vector<std::string> to;
    std::string wantError;  // empty: sent
    int wantStatus;         // upstream status, 0 when none
    // Expected Caller(): true just for the 422 refusal, false for the 500 and for recipients
    // rejected with no upstream status.
    bool wantCaller;
  };
  const Case cases[] = {
      {"accepted, blanks and empties dropped",
       ResendStub::Mode::Accept,
       {" a@x.com ", "", "Bob <b@y.com>"},
       "",
       0,
       false},
      {"refused with a message",
       ResendStub::Mode::Refuse422,
       {"a@x.com"},
       "发信服务拒绝（422）：Invalid `to` field.",
       422,
       true},
      {"failed with an empty body",
       ResendStub::Mode::Fail500,
       {"a@x.com"},
       "发信服务拒绝（500）：500 Internal Server Error",
       500,
       false},
      {"bad recipient",
       ResendStub::Mode::Accept,
       {"a@x.com", "not an address"},
       "mailer: 收件人地址不合法：not an address",
       0,
       false},
      {"no recipient", ResendStub::Mode::Accept, {" ", ""}, "mailer: 收件人为空", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResendStub stub("re_test_key", c.mode, "Invalid `to` field.");
    // The base URL ends in a slash here and has none in the wrong-key test; both forms must reach
    // the stub.
    Mailer m(Config{"re_test_key", "korvane <noreply@x.com>", stub.URL() + "/", {}});
    auto r = send(m, c.to, {{"K.html", "<b>"}});
    EXPECT_EQ(stub.Rejected(), 0);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      ASSERT_EQ(stub.Mails().size(), 1u);
      const auto mail = stub.Mails()[0];
      EXPECT_EQ(mail["from"], "korvane <noreply@x.com>");
      EXPECT_EQ(mail["to"], (nlohmann::ordered_json{"a@x.com", "Bob <b@y.com>"}));
      EXPECT_EQ(mail["attachments"][0]["content"], "PGI+");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.wantError);
    EXPECT_EQ(r.error().Upstream ? r.error().Upstream->Status : 0, c.wantStatus);
    EXPECT_EQ(r.error().Caller(), c.wantCaller);
  }
}

TEST(Send, WrongKeyIsRefusedByTheStandIn) {
  ResendStub stub("right-key");
  Mailer m(Config{"wrong-key", "f@x.com", stub.URL(), {}});
  auto r = send(m, {"a@x.com"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Upstream->Status, 401);
  EXPECT_EQ(stub.Rejected(), 1);
}

TEST(Send, TransportFailureIsWrapped) {
  // Nothing is expected to listen on loopback port 1, so the connection fails before any HTTP
  // status exists and Upstream stays empty.
  Mailer m(Config{"k", "f@x.com", "http://127.0.0.1:1", {}});
  auto r = send(m, {"a@x.com"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("mailer: 发送失败：")) << r.error().Message();
  EXPECT_FALSE(r.error().Upstream.has_value());
}

TEST(Send, OutboxHoldsExactlyTheRequestBody) {
  // mkdtemp overwrites the X's in place, hence the mutable string.
  std::string tmpl = (fs::temp_directory_path() / "korvane-outbox-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  Mailer m(Config{"", "korvane <noreply@x.com>", kDefaultResendURL, dir});
  ASSERT_TRUE(send(m, {"a@x.com"}, {{"K.json", "{}"}}).has_value());
  ASSERT_TRUE(send(m, {"b@x.com"}).has_value());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  // Directory iteration has no set order; sorting makes files[0] the first mail, provided that
  // file names sort in sending order.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  std::ostringstream text;
  text << std::ifstream(files[0]).rdbuf();
  const auto got = nlohmann::ordered_json::parse(text.str());
  EXPECT_EQ(got, Payload("korvane <noreply@x.com>", {"a@x.com"}, "主题", "正文\n", {{"K.json", "{}"}}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::mailer
