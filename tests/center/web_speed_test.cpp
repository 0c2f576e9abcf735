/*
 * Exercises the browser speed-test handlers in memory, on a fake clock, so that durations and byte
 * counts come out exact. The fixture puts the payload, the limits and the clock into s_, and each
 * test adjusts s_ before it creates a handler. run attaches a FakeBody to the exchange, calls the
 * handler and hands the body back for inspection. Downloads stream their header and pieces through
 * that body, while uploads and the limits list leave a complete answer in ex.res.
 */
#include <gtest/gtest.h>

#include "center/web_report.h"
#include "fake_body.h"
#include "fixture.h"

namespace korvane::center {
namespace {

using namespace std::chrono_literals;
using testing::CenterFixture;
using testing::FakeBody;
using Clock = BodyStream::Clock;

constexpr int64_t kMiB = 1 << 20;
// One piece costs 10 ms of fake time, so a 500 ms download is 50 pieces of 65536 bytes.
constexpr auto kPerWrite = 10ms;

class WebSpeed : public CenterFixture {
 protected:
  void SetUp() override {
    CenterFixture::SetUp();
    s_.blob.resize(kMiB);
    // i * 7 alone repeats every 256 bytes, which would make all 64 KiB pieces identical. Adding i
    // / 65536 shifts each piece by one, so piece 0 starts with 0 and piece 1 with 1, and pieces
    // sent in the wrong order are noticed.
    for (size_t i = 0; i < s_.blob.size(); ++i) s_.blob[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    s_.maxWeb = 2s;
    s_.maxWebB = 400 * kMiB;
    // The handler reads the same clock_ that FakeBody advances, so writing is what makes its time
    // run out.
    s_.steady = [this] { return clock_; };
  }

  // Runs a handler with a streamed body; the clock moves only when a piece is written.
  FakeBody run(const Handler& h, Exchange& ex, std::string input = "", bool keep = false) {
    FakeBody body(clock_, kPerWrite);
    // Only the payload test keeps the bytes themselves; the others go by the counters.
    body.keep = keep;
    body.input = std::move(input);
    ex.body = &body;
    call(h, ex);
    // body is a local while ex belongs to the caller, so the pointer is cleared before it can
    // dangle.
    ex.body = nullptr;
    return body;
  }

  Clock::time_point clock_ = Clock::time_point(1000s);
};

TEST_F(WebSpeed, DurationFromTheQuery) {
  struct Case {
    const char* target;
    std::chrono::milliseconds want;
  };
  // Whatever is not a positive whole number within maxWeb gets the full 2 s. 12x is not read as
  // 12, 2001 is held to 2000, and a number too long for 64 bits does not wrap into something
  // small.
  const Case cases[] = {
      {"/api/web/down?ms=abc", 2000ms},      {"/api/web/down?ms=0", 2000ms},
      {"/api/web/down?ms=99999999", 2000ms}, {"/api/web/down", 2000ms},
      {"/api/web/down?ms=-5", 2000ms},       {"/api/web/down?ms=500", 500ms},
      {"/api/web/down?ms=2000", 2000ms},     {"/api/web/down?ms=2001", 2000ms},
      {"/api/web/down?ms=12x", 2000ms},      {"/api/web/down?ms=99999999999999999999999", 2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Exchange ex = request(http::verb::get, c.target);
    const auto start = clock_;
    FakeBody body = run(webDown(s_), ex);
    // Writing stops at the first piece that starts at or after the end.
    const auto ran = clock_ - start;
    EXPECT_GE(ran, c.want);
    EXPECT_LT(ran, c.want + kPerWrite);
    EXPECT_EQ(body.pieces, c.want / kPerWrite);
    EXPECT_EQ(body.writtenBytes, static_cast<size_t>(body.pieces) * 65536);
    EXPECT_TRUE(body.finished);
    ASSERT_TRUE(body.deadline);
    // The deadline counts from the start and follows the duration granted, not the one asked for,
    // plus 10 s.
    EXPECT_EQ(*body.deadline, start + c.want + 10s);
  }
}

TEST_F(WebSpeed, DownloadHeadersAndPayloadPieces) {
  Exchange ex = request(http::verb::get, "/api/web/down?ms=200");
  FakeBody body = run(webDown(s_), ex, "", true);
  ASSERT_TRUE(body.header);
  const auto& h = *body.header;
  EXPECT_EQ(h[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(h["X-Accel-Buffering"], "no");
  EXPECT_EQ(h[http::field::cache_control], "no-store, no-cache, must-revalidate");
  EXPECT_EQ(h[http::field::pragma], "no-cache");
  // 20 pieces: the payload's first 16 in turn, then its beginning again.
  ASSERT_EQ(body.written.size(), 20u * 65536);
  EXPECT_EQ(body.written.substr(0, kMiB), s_.blob);
  EXPECT_EQ(body.written.substr(kMiB), s_.blob.substr(0, 4 * 65536));
}

TEST_F(WebSpeed, ByteCapStopsADownloadBeforeItsTime) {
  struct Case {
    int64_t cap;
    size_t want;
  };
  // Checked before each piece, so the total may pass the cap by less than one piece.
  const Case cases[] = {{kMiB, kMiB}, {kMiB + 1, kMiB + 65536}, {1, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    // Twenty seconds would allow 2000 pieces, so in these cases only the cap can end the download.
    s_.maxWeb = 20s;
    s_.maxWebB = c.cap;
    Exchange ex = request(http::verb::get, "/api/web/down");
    const auto start = clock_;
    FakeBody body = run(webDown(s_), ex);
    EXPECT_EQ(body.writtenBytes, c.want);
    EXPECT_LT(clock_ - start, 20s);
    EXPECT_TRUE(body.finished);
  }
}

TEST_F(WebSpeed, HeadSendsOnlyTheHeader) {
  Exchange ex = request(http::verb::head, "/api/web/down?ms=500");
  FakeBody body = run(webDown(s_), ex);
  EXPECT_TRUE(body.header);
  EXPECT_EQ(body.writtenBytes, 0u);
}

TEST_F(WebSpeed, UploadIsCountedUpToTheCap) {
  struct Case {
    const char* name;
    int64_t cap;
    size_t size;
    int64_t want;
  };
  const Case cases[] = {
      {"5 MiB against a 1 MiB cap", kMiB, 5 * kMiB, kMiB},
      {"under the cap", 400 * kMiB, 3 * kMiB + 17, 3 * kMiB + 17},
      {"empty body", kMiB, 0, 0},
      {"exactly the cap", kMiB, kMiB, kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.maxWebB = c.cap;
    Exchange ex = request(http::verb::post, "/api/web/up");
    const auto start = clock_;
    FakeBody body = run(webUp(s_), ex, std::string(c.size, 'x'));
    EXPECT_FALSE(body.Answered());  // the JSON answer goes out whole
    // Reading stops at the cap: in the first case 4 MiB stay unread, and the answer is still a 200
    // that reports 1 MiB.
    EXPECT_EQ(body.readOffset, static_cast<size_t>(c.want));
    ASSERT_EQ(ex.res.result_int(), 200u);
    EXPECT_EQ(ex.res[http::field::cache_control], "no-store, no-cache, must-revalidate");
    const auto j = base::Json::parse(ex.res.body(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << ex.res.body();
    EXPECT_EQ(j["bytes"].get<int64_t>(), c.want);
    EXPECT_EQ(j["ms"].get<int64_t>(), 0);  // the fake clock does not move while reading
    ASSERT_TRUE(body.deadline);
    // An upload names no duration of its own, so its deadline rests on maxWeb.
    EXPECT_EQ(*body.deadline, start + s_.maxWeb + 10s);
  }
}

TEST_F(WebSpeed, UploadTimeIsTheReadingTime) {
  // A clock that moves 3 ms per look: one look at the start, one at the end.
  s_.steady = [this] { return clock_ += 3ms; };
  Exchange ex = request(http::verb::post, "/api/web/up");
  run(webUp(s_), ex, std::string(1000, 'x'));
  const auto j = base::Json::parse(ex.res.body(), nullptr, false);
  EXPECT_EQ(j["ms"].get<int64_t>(), 3);
}

TEST_F(WebSpeed, LimitsAreTheSixBrowserLimitations) {
  Exchange ex = request(http::verb::get, "/api/web/limits");
  call(webLimits(), ex);
  ASSERT_EQ(ex.res.result_int(), 200u);
  EXPECT_EQ(ex.res[http::field::content_type], "application/json; charset=utf-8");
  const auto j = base::Json::parse(ex.res.body(), nullptr, false);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 6u);
  // Entries are compared in order with the list in the program, and the first and last names are
  // also pinned as literals below, so that a change to the list itself shows up.
  const auto& want = browserLimitations();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(j[i]["capability"], want[i].Capability);
    EXPECT_EQ(j[i]["reason"], want[i].Reason);
    EXPECT_FALSE(j[i].contains("soon"));  // none is planned, and false is left out
  }
  EXPECT_EQ(j[0]["capability"], "任意 TCP 端口");
  EXPECT_EQ(j[5]["capability"], "iperf3 兼容");
}

}  // namespace
}  // namespace korvane::center
