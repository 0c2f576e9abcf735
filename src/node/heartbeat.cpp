#include "node/heartbeat.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration.h"
#include "base/format.h"
#include "base/json.h"
#include "base/random.h"
#include "base/time.h"
#include "node/metrics.h"
#include "node/server.h"

namespace korvane::node {

namespace asio = boost::asio;

namespace {

constexpr size_t kAnswerLimit = 1 << 20;

void logLine(const Heartbeat& hb, const std::string& line) {
  if (hb.log) hb.log(line);
}

struct Answer {
  std::string webCert, webKey;
};

// Reads the answer's two keys from the first JSON value of a body that may
// have been cut at the limit: what follows that value is never looked at.
class answerReader : public nlohmann::json_sax<base::Json> {
 public:
  explicit answerReader(Answer& out) : out_(out) {}
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (depth_ == 1 && key_ == "web_cert") out_.webCert = v;
    if (depth_ == 1 && key_ == "web_key") out_.webKey = v;
    return depth_ > 0;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Only an object holds the answer; the two keys must hold texts.
  bool scalar() const { return depth_ > 1 || (depth_ == 1 && key_ != "web_cert" && key_ != "web_key"); }
  bool open() {
    if (depth_ == 1 && (key_ == "web_cert" || key_ == "web_key")) return false;
    return ++depth_ <= base::kMaxJsonDepth;
  }
  bool close() {
    --depth_;
    return true;
  }

  Answer& out_;
  int depth_ = 0;
  string_t key_;
};

std::optional<Answer> decodeAnswer(std::string_view body) {
  Answer a;
  answerReader reader(a);
  if (!base::Json::sax_parse(body, &reader, base::Json::input_format_t::json, false)) {
    return std::nullopt;
  }
  return a;
}

// Steps 4-7 of a registration: install a handed-out certificate.
bool installCert(Heartbeat& hb, const std::string& body) {
  auto answer = decodeAnswer(body);
  if (!answer || answer->webCert.empty()) return false;
  auto changed = hb.box->Set(answer->webCert, answer->webKey);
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

asio::awaitable<bool> registerOnce(Heartbeat& hb) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = hb.center + "/api/nodes/register";
  req.headers.emplace_back("Content-Type", "application/json");
  if (!hb.token.empty()) req.headers.emplace_back("X-Korvane-Token", hb.token);
  req.body = base::DumpJson(report::ToJson(hb.record));
  // Only the first MiB of the answer is read; what arrived is decoded.
  req.maxBody = kAnswerLimit;
  req.cutBody = true;
  auto res = co_await hb.post(std::move(req));
  if (!res) {
    failed(hb, "注册到中心失败: " + res.error().Message());
    co_return false;
  }
  // A 5xx is the center (or the proxy before it) failing: an outage, not a refusal.
  if (res->status >= 500) {
    failed(hb, "注册到中心失败: 中心返回 " + res->Status(), retryAfterOf(*res));
    co_return false;
  }
  reached(hb);
  if (res->status > 299) {
    logLine(hb, "注册到中心被拒绝: " + res->Status());
    co_return false;
  }
  if (hb.lastSuccess) hb.lastSuccess->Set(static_cast<double>(base::Time::Now().UnixNanos()) / 1e9);
  if (!hb.box || !installCert(hb, res->body)) co_return false;
  if (hb.record.WebReady) co_return false;
  hb.record.WebReady = true;
  co_return true;
}

asio::awaitable<void> sendBeat(Heartbeat& hb) {
  const QueueState q = hb.queue ? hb.queue() : QueueState{};
  hb.record.Busy = q.Busy;
  hb.record.Waiting = q.Waiting;
  if (co_await registerOnce(hb)) co_await registerOnce(hb);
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
                       std::string webHost, int webPort, std::string version) {
  const Config& cfg = srv.Cfg();
  Heartbeat hb;
  hb.center = std::move(center);
  hb.token = std::move(token);
  report::Node& n = hb.record;
  n.ID = cfg.NodeID;
  n.Name = cfg.Name;
  n.Region = cfg.Region;
  n.Host = std::move(host);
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
