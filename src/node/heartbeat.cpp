#include "node/heartbeat.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration.h"
#include "base/format.h"
#include "base/json.h"
#include "base/net_address.h"
#include "base/random.h"
#include "base/time.h"
#include "node/metrics.h"
#include "node/register_answer.h"
#include "node/server.h"

namespace korvane::node {

namespace asio = boost::asio;

namespace {

constexpr size_t kAnswerLimit = 1 << 20;

void logLine(const Heartbeat& hb, const std::string& line) {
  if (hb.log) hb.log(line);
}

// Steps 4-7 of a registration: install a handed-out certificate.
bool installCert(Heartbeat& hb, const std::optional<RegisterAnswer>& answer) {
  if (!answer || answer->WebCert.empty()) return false;
  auto changed = hb.box->Set(answer->WebCert, answer->WebKey);
  if (!changed) {
    logLine(hb, "中心下发的网页测速证书无法使用: " + changed.error().Message());
    return false;
  }
  if (*changed)
    logLine(hb, base::Sprintf("网页测速证书已就绪：https://%s:%d（证书到期 %s）", hb.record.WebHost.c_str(),
                              hb.record.WebPort, hb.box->NotAfter().UTC().Format("%Y-%m-%d").c_str()));
  return true;
}

double systemJitter() {
  uint32_t v = 0;
  (void)base::RandomBytes({reinterpret_cast<uint8_t*>(&v), sizeof v});  // 0 on failure: still a wait
  return v / 4294967296.0;
}

// Whole seconds of a Retry-After answer; nothing for a date or no header.
BeatClock::duration retryAfterOf(const base::HttpResponse& res) {
  const std::string text = res.Header("Retry-After");
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) return {};
  return std::chrono::seconds(seconds);
}

// The first failure of an outage is logged, the ones after it are not.
void failed(Heartbeat& hb, const std::string& line, BeatClock::duration retryAfter = {}) {
  if (hb.outage.failures++ == 0) {
    hb.outage.since = hb.now();
    logLine(hb, line);
  }
  hb.outage.retryAfter = retryAfter;
}

// An answer after an outage ends it, with one line.
void reached(Heartbeat& hb) {
  if (hb.outage.failures == 0) return;
  const base::Duration down = base::RoundDuration(hb.now() - hb.outage.since, std::chrono::milliseconds(100));
  logLine(hb, base::Sprintf("已重新连上中心（中断 %s，其间 %d 次注册失败）", base::FormatDuration(down).c_str(),
                            hb.outage.failures));
  hb.outage = {};
}

}  // namespace

BeatClock::duration RetryDelay(int failures, BeatClock::duration cap, double jitter) {
  BeatClock::duration d = kRetryFirst;
  for (int i = 1; i < failures && d < cap; ++i) d *= 2;
  d = std::min(d, cap);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return d / 2 + std::chrono::duration_cast<BeatClock::duration>(d / 2 * jitter);
}

BeatClock::duration RetryWait(const Heartbeat& hb) {
  const BeatClock::duration delay = RetryDelay(hb.outage.failures, hb.gap, hb.jitter ? hb.jitter() : systemJitter());
  return std::min(std::max(delay, hb.outage.retryAfter), hb.gap);
}

// Named outside the anonymous namespace: the frames of the exported
// coroutines below hold it.
struct postOutcome {
  bool ok = false;       // the center took the record
  bool refused = false;  // it answered with a status above 299
  bool ready = false;    // web_ready has just become true
  bool unreachable = false;  // no answer, or a 5xx: the center (or its proxy) failing
  BeatClock::duration retryAfter{};  // what a 5xx asked for
  std::string why;       // what went wrong, for the log
};

namespace {

// The record as posted over `family`: an address the node did not name is
// left for the center to fill in from this post's sender when the post goes
// over that address's family, and otherwise carries what the center saw
// over that family last time.
report::Node recordFor(const Heartbeat& hb, int family) {
  report::Node n = hb.record;
  if (n.Host.empty() && family == 6) n.Host = hb.seen4.address;
  if (n.Host6.empty() && family == 4) n.Host6 = hb.seen6.address;
  return n;
}

Heartbeat::seenOver& seenState(Heartbeat& hb, int family) { return family == 6 ? hb.seen6 : hb.seen4; }

// Keeps what the center saw of the post's own family, when the node did not name it.
void learn(Heartbeat& hb, int family, const std::optional<RegisterAnswer>& answer) {
  if (family == 4 ? !hb.record.Host.empty() : !hb.record.Host6.empty()) return;
  std::string got = answer ? (family == 4 ? answer->Host : answer->Host6) : "";
  if (base::AddressFamily(got) != family) got.clear();
  Heartbeat::seenOver& seen = seenState(hb, family);
  if (!got.empty() && got != seen.address)
    logLine(hb, base::Sprintf("中心看到本节点的 IPv%d 地址: %s", family, got.c_str()));
  seen.address = std::move(got);
}

asio::awaitable<postOutcome> postOnce(Heartbeat& hb, int family) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = hb.center + "/api/nodes/register";
  req.family = family;
  req.headers.emplace_back("Content-Type", "application/json");
  if (!hb.token.empty()) req.headers.emplace_back("X-Korvane-Token", hb.token);
  req.body = base::DumpJson(report::ToJson(recordFor(hb, family)));
  // Only the first MiB of the answer is read; what arrived is decoded.
  req.maxBody = kAnswerLimit;
  req.cutBody = true;
  auto res = co_await hb.post(std::move(req));
  if (!res) {
    if (family != 0) seenState(hb, family).address.clear();
    co_return postOutcome{.unreachable = true, .why = res.error().Message()};
  }
  // A 5xx is the center (or the proxy before it) failing: an outage, not a refusal.
  if (res->status >= 500) {
    co_return postOutcome{.unreachable = true, .retryAfter = retryAfterOf(*res), .why = "中心返回 " + res->Status()};
  }
  if (res->status > 299) co_return postOutcome{.refused = true, .why = res->Status()};
  if (hb.lastSuccess) hb.lastSuccess->Set(static_cast<double>(base::Time::Now().UnixNanos()) / 1e9);
  postOutcome out{.ok = true};
  // Without a box and without addresses to learn the answer is never read.
  if (!hb.box && family == 0) co_return out;
  const std::optional<RegisterAnswer> answer = DecodeRegisterAnswer(res->body);
  if (family != 0) learn(hb, family, answer);
  if (!hb.box || !installCert(hb, answer) || hb.record.WebReady) co_return out;
  hb.record.WebReady = true;
  out.ready = true;
  co_return out;
}

// A beat fails as a whole only when no post got through. When every post
// went unanswered or met a 5xx the center is out: the first such beat is
// logged and the back-off begins; the answer after it ends the outage with
// one line. A refusal is the center answering, and is logged each time. A
// family whose post fails while another's got through is named once, when
// it starts failing.
void logBeat(Heartbeat& hb, const std::vector<std::pair<int, postOutcome>>& posts) {
  const postOutcome* refused = nullptr;
  const postOutcome* down = nullptr;
  bool anyOK = false;
  for (const auto& [family, o] : posts) {
    anyOK = anyOK || o.ok;
    if (o.refused && !refused) refused = &o;
    if (o.unreachable) down = &o;
  }
  if (!anyOK && !refused) {
    if (down) failed(hb, "注册到中心失败: " + down->why, down->retryAfter);
    return;
  }
  reached(hb);
  if (!anyOK) {
    logLine(hb, "注册到中心被拒绝: " + refused->why);
    return;
  }
  for (const auto& [family, o] : posts) {
    if (family == 0) continue;
    Heartbeat::seenOver& seen = seenState(hb, family);
    if (!o.ok && !seen.failing) {
      const bool named = family == 4 ? !hb.record.Host.empty() : !hb.record.Host6.empty();
      logLine(hb, base::Sprintf("经 IPv%d 注册不上中心: %s%s", family, o.why.c_str(),
                                named ? ""
                                : family == 6 ? "；中心不会列出本节点的 IPv6 地址，可用 --host6 指定"
                                              : "；中心不会列出本节点的 IPv4 地址，可用 --host 指定"));
    }
    seen.failing = !o.ok;
  }
}

}  // namespace

asio::awaitable<void> sendBeat(Heartbeat& hb) {
  const QueueState q = hb.queue ? hb.queue() : QueueState{};
  hb.record.Busy = q.Busy;
  hb.record.Waiting = q.Waiting;
  std::vector<std::pair<int, postOutcome>> posts;
  // The family whose post made web_ready true, while no later post has carried it.
  std::optional<int> readyOver;
  for (int family : hb.families) {
    postOutcome o = co_await postOnce(hb, family);
    if (o.ready) {
      readyOver = family;
    } else if (o.ok) {
      readyOver.reset();
    }
    posts.emplace_back(family, std::move(o));
  }
  logBeat(hb, posts);
  if (readyOver) {
    const postOutcome again = co_await postOnce(hb, *readyOver);
    logBeat(hb, {{*readyOver, again}});
  }
}

bool beatDue(const report::Node& record, const QueueState& now,
             std::chrono::steady_clock::duration sinceLast, BeatClock::duration gap) {
  return now.Busy != record.Busy || now.Waiting != record.Waiting || sinceLast >= gap;
}

asio::awaitable<void> heartbeat(Heartbeat hb) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  const BeatClock::duration check = std::min<BeatClock::duration>(kBeatCheck, hb.gap);
  co_await sendBeat(hb);
  auto lastSend = hb.now();
  for (;;) {
    // While the center is out only the back-off decides: a change of the
    // lease state waits for the retry like everything else.
    const bool out = hb.outage.failures > 0;
    tick.expires_after(out ? RetryWait(hb) : check);
    auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const QueueState q = hb.queue ? hb.queue() : QueueState{};
    if (!out && !beatDue(hb.record, q, hb.now() - lastSend, hb.gap)) continue;
    co_await sendBeat(hb);
    lastSend = hb.now();
  }
}

Heartbeat NewHeartbeat(const Server& srv, std::string center, std::string token, std::string host,
                       std::string host6, std::string webHost, int webPort, std::string version) {
  const Config& cfg = srv.Cfg();
  Heartbeat hb;
  hb.center = std::move(center);
  hb.token = std::move(token);
  report::Node& n = hb.record;
  n.ID = cfg.NodeID;
  n.Name = cfg.Name;
  n.Region = cfg.Region;
  n.Host = std::move(host);
  n.Host6 = std::move(host6);
  // An address the node does not name is learned from a post over its family.
  if (n.Host.empty() || n.Host6.empty()) hb.families = {4, 6};
  n.Mode = cfg.Mode;
  n.Ports = srv.Ports();
  n.Reserved = srv.Reserved();
  n.Control = srv.SuggestedControl();
  n.Version = std::move(version);
  n.WebHost = std::move(webHost);
  n.WebPort = n.WebHost.empty() ? 0 : webPort;
  n.MaxMbps = cfg.MaxRateKbps / 1000.0;
  hb.box = cfg.WebCert;
  hb.gap = cfg.Deadlines.BeatGap;
  hb.queue = [&srv] { return srv.QueueState(); };
  hb.log = cfg.Logger;
  if (cfg.Metrics) hb.lastSuccess = &cfg.Metrics->beatSuccess;
  return hb;
}

void StartHeartbeat(Server& srv, Heartbeat hb) {
  // Copied first because hb is moved into the coroutine, while the completion handler still needs
  // a logger.
  Logger log = hb.log;
  asio::co_spawn(srv.IOContext(), heartbeat(std::move(hb)), [log](std::exception_ptr e) {
    if (!e || !log) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      log(std::string("heartbeat: ") + err.what());
    }
  });
}

}  // namespace korvane::node
