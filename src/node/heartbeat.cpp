#include "node/heartbeat.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/format.h"
#include "base/json.h"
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

std::expected<void, base::Error> Decode(const base::Json& j, Answer& out) {
  base::JsonReader r(j, "registration answer");
  r.Field("web_cert", out.webCert).Field("web_key", out.webKey);
  return r.Done();
}

// Steps 4-7 of a registration: install a handed-out certificate.
bool installCert(Heartbeat& hb, const std::string& body) {
  auto answer = base::DecodeJson<Answer>(body);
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

}  // namespace

asio::awaitable<bool> registerOnce(Heartbeat& hb) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = hb.center + "/api/nodes/register";
  req.headers.emplace_back("Content-Type", "application/json");
  if (!hb.token.empty()) req.headers.emplace_back("X-Korvane-Token", hb.token);
  req.body = base::DumpJson(report::ToJson(hb.record));
  req.maxBody = kAnswerLimit;
  auto res = co_await hb.post(std::move(req));
  if (!res) {
    logLine(hb, "注册到中心失败: " + res.error().Message());
    co_return false;
  }
  if (res->status > 299) {
    logLine(hb, "注册到中心被拒绝: " + res->Status());
    co_return false;
  }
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
             std::chrono::steady_clock::duration sinceLast) {
  return now.Busy != record.Busy || now.Waiting != record.Waiting || sinceLast >= kBeatMaxGap;
}

asio::awaitable<void> heartbeat(Heartbeat hb) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  co_await sendBeat(hb);
  auto lastSend = std::chrono::steady_clock::now();
  for (;;) {
    tick.expires_after(kBeatCheck);
    auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const QueueState q = hb.queue ? hb.queue() : QueueState{};
    if (!beatDue(hb.record, q, std::chrono::steady_clock::now() - lastSend)) continue;
    co_await sendBeat(hb);
    lastSend = std::chrono::steady_clock::now();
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
  hb.queue = [&srv] { return srv.QueueState(); };
  hb.log = cfg.Logger;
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
