/*
 * Serves the browser speed test: the list of limitations, a download stream and an upload sink.
 * Both transfers are bounded by time and by bytes, and by a deadline on the body that also ends a
 * stalled connection. The handlers hold the server by reference, so it must outlive them.
 */
#include <array>
#include <charconv>

#include <boost/url/parse.hpp>

#include "center/body_stream.h"
#include "center/handlers.h"
#include "center/respond.h"
#include "center/web_report.h"

namespace korvane::center {

namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

constexpr size_t kPiece = 64 << 10;
// Time past the transfer's end for the last piece or the answer to get out.
constexpr auto kGrace = std::chrono::seconds(10);

std::string queryValue(const Exchange& ex, std::string_view key) {
  // A target that does not parse gives the same empty text as a missing key, which webDuration
  // turns into the maximum.
  auto url = boost::urls::parse_origin_form(ex.req.target());
  if (!url) return {};
  auto it = url->params().find(key);
  return it == url->params().end() ? std::string() : std::string((*it).value);
}

// Pieces of the payload in turn, starting again at its beginning when the
// next would run past its end.
asio::const_buffer nextPiece(const std::string& blob, size_t& offset) {
  // With a payload of 160 KiB the offsets run 0, 64 KiB, then 0 again, since a third piece would
  // end at 192 KiB. webDown counts kPiece for each call, which matches for payloads of 64 KiB or
  // more.
  if (offset + kPiece > blob.size()) offset = 0;
  asio::const_buffer piece(blob.data() + offset, std::min(kPiece, blob.size()));
  offset += kPiece;
  return piece;
}

}  // namespace

std::chrono::nanoseconds webDuration(std::string_view ms, std::chrono::nanoseconds max) {
  int64_t n = 0;
  // The whole text must be a positive number: "5000" gives five seconds, while "", "0", "-1" and
  // "5s" give the maximum. Parsing stops at the "s", which the comparison of end catches.
  const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), n);
  if (ec != std::errc() || end != ms.data() + ms.size() || n <= 0) return max;
  // Compared in milliseconds, so a huge value cannot overflow a conversion.
  if (n > std::chrono::duration_cast<milliseconds>(max).count()) return max;
  return milliseconds(n);
}

Handler webLimits() {
  return [](Exchange& ex) -> asio::awaitable<void> {
    base::Json list = base::Json::array();
    for (const report::Limitation& l : browserLimitations()) list.push_back(report::ToJson(l));
    writeJSON(ex, 200, list);
    co_return;
  };
}

Handler webDown(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    const auto start = s.steady();
    const auto end = start + webDuration(queryValue(ex, "ms"), s.maxWeb);
    noCache(ex);
    ex.res.set(http::field::content_type, "application/octet-stream");
    // Tells an nginx proxy in front not to buffer the stream, which would distort the browser's
    // timing.
    ex.res.set("X-Accel-Buffering", "no");
    ex.body->Deadline(end + kGrace);
    // A HEAD request ends here, with the headers and no payload.
    if (!co_await ex.body->WriteHeader(ex.res.base()) || ex.req.method() == http::verb::head) co_return;
    size_t offset = 0;
    int64_t sent = 0;
    // Both bounds are checked between pieces, so the last one may run past either.
    while (s.steady() < end && sent < s.maxWebB) {
      if (!co_await ex.body->WritePiece(nextPiece(s.blob, offset))) co_return;
      sent += static_cast<int64_t>(kPiece);
    }
    // Reached when a bound ends the loop; a failed write has already returned.
    co_await ex.body->Finish();
  };
}

Handler webUp(const server& s) {
  return [&s](Exchange& ex) -> asio::awaitable<void> {
    const auto start = s.steady();
    ex.body->Deadline(start + s.maxWeb + kGrace);
    std::array<char, kPiece> sink;
    int64_t got = 0;
    while (got < s.maxWebB) {
      // Cuts the last read to what is left, so the count cannot pass the limit: with 100 KiB
      // allowed, the reads ask for at most 64 and then 36 KiB.
      const size_t want = static_cast<size_t>(std::min<int64_t>(sink.size(), s.maxWebB - got));
      auto n = co_await ex.body->ReadSome(std::span(sink.data(), want));
      if (!n || *n == 0) break;  // a broken body still gets what arrived
      got += static_cast<int64_t>(*n);
    }
    // Taken before the answer is written, so sending it does not count as upload time.
    const auto ms = std::chrono::duration_cast<milliseconds>(s.steady() - start).count();
    noCache(ex);
    writeJSON(ex, 200, base::Json{{"bytes", got}, {"ms", ms}});
  };
}

}  // namespace korvane::center
