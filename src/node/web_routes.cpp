// The four endpoints under "/kv/": ping, the timed download, the upload sink
// and the port-80 page, with admission through the lease for the two tests.
#include <algorithm>
#include <type_traits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include "base/duration.h"
#include "node/metrics.h"
#include "node/server.h"
#include "node/web_exchange.h"
#include "node/web_front.h"
#include "node/web_headers.h"
#include "node/web_page.h"
#include "proto/pacer.h"

namespace korvane::node {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Both the size of one write and the step through the payload: sendSlices counts and paces in
// whole units of it.
constexpr size_t kDownChunk = 65536;
// 256 MiB, or 268435456 bytes: the limit kvUp gives discardBody for an upload's body.
constexpr uint64_t kUploadLimit = 256ull << 20;
// An upload has no requested duration to derive a lease from, as a download has, so its lifetime
// is fixed.
constexpr auto kUploadLease = 35s;

// The query parameters the routes read; all others are ignored.
struct webQuery {
  // Raw text, empty when the parameter is absent; webTestID, webDur and webRate interpret it
  // later.
  std::string t, ms, kbps;
};

// The strings are copies, so the result stays usable across the suspensions of the coroutine that
// reads it.
webQuery readQuery(const boost::urls::url_view& u) {
  webQuery q;
  // The first of repeated keys wins: "?ms=5000&ms=9000" gives "5000".
  const auto first = [&u](std::string_view key) {
    const auto params = u.params();
    const auto it = params.find(key);
    return it == params.end() ? std::string() : std::string((*it).value);
  };
  q.t = first("t");
  q.ms = first("ms");
  q.kbps = first("kbps");
  return q;
}

// Only the plain TCP stream counts as HTTP; an instantiation with another stream type would be
// counted as HTTPS.
template <class Stream>
constexpr TestKind webKind = std::is_same_v<Stream, beast::tcp_stream> ? TestKind::HTTP : TestKind::HTTPS;

// webAdmit: the test ID holding the lease for this request (a test of
// operation `op`), or 0 after the refusal has been answered.
template <class Stream>
asio::awaitable<uint64_t> webAdmit(Server& srv, webExchange<Stream>& ex, std::string_view t,
                                   std::chrono::nanoseconds lifetime, uint8_t op) {
  // The checks run from caller to test ID to lease, so a request refused for its origin or its ID
  // never occupies the lease.
  const auto& req = ex.req();
  const auto header = [&req](auto name) {
    const auto v = req[name];
    return std::string_view(v.data(), v.size());
  };
  // These are views into the request's own header fields and must not outlive it.
  const WebCaller caller{header(http::field::origin), header(http::field::host), header(kHeaderClient)};
  Metrics* m = srv.Cfg().Metrics;
  if (!allowed(caller, srv.Cfg().WebOrigin)) {
    if (m) m->Refused(Refusal::Forbidden);
    const nlohmann::json refusal = {{"error", kErrNotAllowed}};
    co_await writeJSON(ex, http::status::forbidden, refusal);
    co_return 0;
  }
  const auto id = webTestID(t);
  // webTestID gives nothing for 0, which leaves 0 free to mean "refused" in this function's
  // result.
  if (!id) {
    if (m) m->Refused(Refusal::BadRequest);
    const nlohmann::json refusal = {{"error", kErrNoTestID}};
    co_await writeJSON(ex, http::status::bad_request, refusal);
    co_return 0;
  }
  if (!srv.Lease().acquire(*id, lifetime)) {
    if (m) m->Refused(Refusal::Busy);
    // The header must be in place before writeJSON sends the answer.
    ex.head.set(http::field::retry_after, "2");
    const nlohmann::json busy = {{"error", "busy"}, {"waiting", srv.Lease().state().Waiting}};
    co_await writeJSON(ex, http::status::service_unavailable, busy);
    co_return 0;
  }
  // A test counts as served only once it holds the lease; a refusal is counted under its reason
  // instead.
  if (m) m->Served(webKind<Stream>, op);
  co_return *id;
}

// Writes 64 KiB slices of the payload until `end`, as chunks or (for an
// HTTP/1.0 client) as a body that the end of the connection delimits; the
// bytes sent.
template <class Stream>
asio::awaitable<int64_t> sendSlices(Stream& stream, std::span<const uint8_t> payload, uint32_t rateKbps,
                                    Clock::time_point end, bool chunked, bool& failed,
                                    metrics::Counter* counted) {
  proto::Pacer pacer(rateKbps);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int64_t sent = 0;
  // The clock is read only between slices, so a write begun just before `end` may finish after it.
  for (size_t off = 0; Clock::now() < end; off += kDownChunk) {
    // Only whole slices are sent: with a payload of 163840 bytes the offsets run 0, 65536, 0,
    // 65536, and the last 32768 bytes are never used. The payload must hold at least one slice.
    if (off + kDownChunk > payload.size()) off = 0;
    const auto slice = asio::buffer(payload.data() + off, kDownChunk);
    boost::system::error_code ec;
    if (chunked) {
      // make_chunk adds the chunk's size line and line ends; `sent` and the counter leave that
      // framing out.
      std::tie(ec, std::ignore) = co_await asio::async_write(stream, http::make_chunk(slice), use_nothrow);
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(stream, slice, use_nothrow);
    }
    // A slice whose write failed is not counted, even if part of it went out.
    if (ec) {
      failed = true;
      break;
    }
    sent += kDownChunk;
    if (counted) counted->Add(kDownChunk);
    if (auto wait = pacer.Due(kDownChunk); wait > wait.zero()) {
      // The pause is cut off at `end`, so a low rate cannot stretch the download beyond its
      // duration.
      timer.expires_at(std::min(Clock::now() + wait, end));
      co_await timer.async_wait(use_nothrow);
    }
  }
  co_return sent;
}

// Admission comes first, then the header, the timed slices and the closing chunk. The body
// bypasses Beast's serializer because its length is set by the clock and not known beforehand.
template <class Stream>
asio::awaitable<void> kvDown(Server& srv, webExchange<Stream>& ex, const webQuery& q) {
  const auto& cfg = srv.Cfg();
  const auto dur = milliseconds(webDur(cfg.MaxDurMs, q.ms));
  // The lease outlasts the sending time by the configured grace, so it does not run out while the
  // last writes finish.
  const uint64_t id =
      co_await webAdmit(srv, ex, q.t, dur + srv.Cfg().Deadlines.TestGrace, proto::kOpDownload);
  if (id == 0) co_return;
  LeaseHold hold(&srv.Lease(), id);
  const auto start = Clock::now();
  auto& raw = beast::get_lowest_layer(ex.stream);
  // One deadline covers the header and every body write: a 15 s download must be through 25 s
  // after its start, so a client that stops reading cannot hold the coroutine longer.
  raw.expires_at(start + dur + 10s);
  // Takes over the headers gathered so far; ex.head is moved from and must not be used for another
  // answer.
  http::response<http::empty_body> res(std::move(ex.head));
  // HTTP/1.0 knows no chunks: its body ends with the connection.
  const bool chunked = ex.version >= 11;
  if (!chunked) ex.keepAlive = false;
  res.version(ex.version);
  res.result(http::status::ok);
  res.set(http::field::content_type, "application/octet-stream");
  res.chunked(chunked);
  res.keep_alive(ex.keepAlive);
  // With an empty body type the serializer writes the header alone; sendSlices supplies the body.
  http::response_serializer<http::empty_body> sr(res);
  auto [ec, n] = co_await http::async_write_header(ex.stream, sr, use_nothrow);
  bool failed = static_cast<bool>(ec);
  int64_t sent = 0;
  // HEAD passes admission like GET but gets the header only.
  if (!failed && !ex.headOnly) {
    sent = co_await sendSlices(ex.stream, srv.Payload(), webRate(cfg.MaxRateKbps, q.kbps), start + dur,
                               chunked, failed, SentCounter(cfg.Metrics, webKind<Stream>));
    // The zero-length chunk tells the client that the body is complete, so it is sent only if
    // every slice went out.
    if (!failed && chunked)
      std::tie(ec, n) = co_await asio::async_write(ex.stream, http::make_chunk_last(), use_nothrow);
    failed = failed || ec;
  }
  // Lifts the download's deadline, which would otherwise still apply to later work on this stream.
  raw.expires_never();
  // After a failed write the client cannot tell where the next answer starts, so the connection is
  // not reused.
  if (failed) ex.keepAlive = false;
  srv.logf("web down from %s: %lld bytes in %s", ex.remote.c_str(), static_cast<long long>(sent),
           base::FormatDuration(base::RoundDuration(Clock::now() - start, milliseconds(1))).c_str());
}

// The upload is read and thrown away under the lease, then answered with the byte count and the
// time taken.
template <class Stream>
asio::awaitable<void> kvUp(Server& srv, webExchange<Stream>& ex, const webQuery& q) {
  const uint64_t id = co_await webAdmit(srv, ex, q.t, kUploadLease, proto::kOpUpload);
  if (id == 0) co_return;
  LeaseHold hold(&srv.Lease(), id);
  const auto start = Clock::now();
  // Reading is bounded twice, by size and by the UpRead deadline, which runs from admission.
  const Discarded got = co_await discardBody(ex, kUploadLimit, start + srv.Cfg().Deadlines.UpRead);
  if (auto* m = srv.Cfg().Metrics) m->Received(webKind<Stream>).Add(got.bytes);
  // A body cut short leaves the connection out of step: answer, then close.
  if (!got.complete) ex.keepAlive = false;
  // Taken before the answer is written, so only the reading of the body is timed.
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  // A body cut short is still answered with 200; `bytes` then says how much was read.
  const nlohmann::json answer = {{"bytes", got.bytes}, {"ms", ms}};
  co_await writeJSON(ex, http::status::ok, answer);
}

// `allow` is the Allow header's text for a 405 answer and must agree with what methodFits accepts
// for `method`.
struct webRoute {
  std::string_view path;
  http::verb method;  // GET routes answer HEAD too
  std::string_view allow;
};

// Listing a path here only makes it known: route() picks the handler by its own comparisons, and
// an entry without a branch there would be served the test page.
constexpr webRoute kRoutes[] = {
    {"/kv/ping", http::verb::get, "GET, HEAD"},
    {"/kv/down", http::verb::get, "GET, HEAD"},
    {"/kv/up", http::verb::post, "POST"},
    {"/kv/t80", http::verb::get, "GET, HEAD"},
};

// HEAD fits a GET route but not a POST one, so HEAD on "/kv/up" gets 405.
bool methodFits(const webRoute& r, http::verb m) {
  return m == r.method || (r.method == http::verb::get && m == http::verb::head);
}

}  // namespace

// Sends exactly one answer per request, ruling out a bad target, an unknown path and a wrong
// method, in that order, before a handler runs.
template <class Stream>
asio::awaitable<void> route(Server& srv, webExchange<Stream>& ex) {
  const auto target = boost::urls::parse_origin_form(ex.req().target());
  // The path is percent-decoded, so "/kv/%70ing" also matches "/kv/ping". An unparsable target
  // gives an empty path, which matches no entry.
  const std::string path = target ? std::string(target->path()) : std::string();
  const auto* r =
      std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const webRoute& x) { return x.path == path; });
  if (!target) {
    ex.keepAlive = false;
    co_await writeText(ex, http::status::bad_request, "400 Bad Request\n");
  } else if (r == std::end(kRoutes)) {
    co_await writeText(ex, http::status::not_found, "404 page not found\n");
  } else if (!methodFits(*r, ex.req().method())) {
    ex.head.set(http::field::allow, r->allow);
    co_await writeText(ex, http::status::method_not_allowed, "Method Not Allowed\n");
  } else if (path == "/kv/ping") {
    co_await writeBody(ex, http::status::ok, "text/plain", ".");
  } else if (path == "/kv/down") {
    const webQuery q = readQuery(*target);  // named: no temporaries inside a co_await with g++ 12
    co_await kvDown(srv, ex, q);
  } else if (path == "/kv/up") {
    const webQuery q = readQuery(*target);
    co_await kvUp(srv, ex, q);
  } else {
    // Set before writeBody, which sends the headers; only the page carries this policy.
    ex.head.set("Content-Security-Policy", kT80CSP);
    co_await writeBody(ex, http::status::ok, "text/html; charset=utf-8", t80Page(srv.Cfg().WebOrigin));
  }
}

// The template is defined in this source file, so each stream type that other files use needs an
// instantiation here.
template asio::awaitable<void> route(Server&, webExchange<beast::tcp_stream>&);
template asio::awaitable<void> route(Server&, webExchange<TLSStream>&);

}  // namespace korvane::node
