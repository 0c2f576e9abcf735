// korvanectl: the center. Opens its stores, serves HTTP until SIGINT or
// SIGTERM, then stops gracefully within 5 seconds.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account/accounts.h"
#include "base/cores.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/log_limiter.h"
#include "base/make_dirs.h"
#include "base/random.h"
#include "buildinfo/buildinfo.h"
#include "center/db_pool.h"
#include "center/dl_index.h"
#include "center/handlers.h"
#include "center/http_server.h"
#include "mailer/limiter.h"
#include "mailer/mailer.h"
#include "metrics/process.h"
#include "metrics/registry.h"
#include "options.h"
#include "scrape/listener.h"
#include "server_limits.h"
#include "stores.h"
#include "sweeps.h"

namespace asio = boost::asio;
using namespace korvane;

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

// Stops the server, then ends the run once connections are gone or the limit passed.
asio::awaitable<void> shutdownOnSignal(asio::io_context& io, asio::signal_set& signals,
                                       center::HttpServer& srv) {
  co_await signals.async_wait(asio::use_awaitable);
  srv.Shutdown();
  const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  asio::steady_timer tick(io);
  while (srv.Connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(asio::use_awaitable);
  }
  io.stop();
}

// The mailer when mail is configured: the Resend API with a key, or the
// outbox directory; never both, never on without a sender, and never without
// --origin.
std::unique_ptr<mailer::Mailer> makeMailer(const center::Options& o) {
  const char* env = std::getenv("RESEND_API_KEY");
  const std::string key = env ? env : "";
  if (!o.mailOutbox.empty() && !key.empty())
    base::Fatalf("--mail-outbox 与环境变量 RESEND_API_KEY 不能同时使用：要么真的发信，要么写进目录");
  if (o.mailFrom.empty() || (key.empty() && o.mailOutbox.empty())) return nullptr;
  // A mail's links must lead to this center whoever asked for the mail; a
  // request's Host header says whatever its sender wrote.
  if (o.origin.empty())
    base::Fatalf("%s",
                 "发信已配置（RESEND_API_KEY 或 --mail-outbox）却没有 --origin：邮件里的链接只取自 "
                 "--origin，请加上本中心的对外地址");
  if (!o.mailOutbox.empty()) {
    if (auto r = base::MakeDirs(o.mailOutbox, 0700); !r)
      base::Fatalf("发信目录: %s", r.error().Message().c_str());
  }
  return std::make_unique<mailer::Mailer>(mailer::Config{key, o.mailFrom, o.resendURL, o.mailOutbox});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "import") {
    auto imp = center::ParseImportOptions(std::span(args).subspan(1));
    if (!imp) return base::Is(imp.error(), base::ErrHelp()) ? 0 : 2;
    return center::RunImport(*imp);
  }
  auto opts = center::ParseOptions(args);
  if (!opts) return base::Is(opts.error(), base::ErrHelp()) ? 0 : 2;
  if (opts->version) {
    std::cout << buildinfo::Line("korvanectl") << "\n";
    return 0;
  }
  // Connections run on one event loop per core; io keeps the acceptor, the
  // signals and the sweeps.
  const unsigned loops = base::UsableCores();
  center::Stores stores = center::OpenStores(*opts, loops);
  auto tpl = center::ParseTemplates();
  if (!tpl) base::Fatalf("模板: %s", tpl.error().Message().c_str());

  asio::thread_pool disk(2);
  // With a database, the handlers' calls to it run on threads of their own,
  // one per loop, each with a connection of the pool.
  std::unique_ptr<center::DbPool> db;
  if (stores.pool) db = std::make_unique<center::DbPool>(loops);
  center::server s;
  s.store = stores.reports.get();
  s.nodes = stores.nodes.get();
  s.tpl = tpl->get();
  s.token = opts->token;
  s.origin = opts->origin;
  s.maxWeb = opts->maxWebDur;
  s.maxWebB = int64_t{opts->maxWebMB} * 1048576;
  s.proxy = opts->trustProxy;
  s.blob.resize(1 << 20);
  if (auto r = base::RandomBytes({reinterpret_cast<uint8_t*>(s.blob.data()), s.blob.size()}); !r)
    base::Fatalf("随机数据: %s", r.error().Message().c_str());
  s.nodeCert = opts->nodeCert;
  s.nodeKey = opts->nodeKey;
  const auto mail = makeMailer(*opts);
  s.acct = stores.accounts.get();
  s.mail = mail.get();
  s.mailRL = stores.mailRL.get();
  s.reqRL = stores.reqRL.get();
  s.publishPerMin = opts->publishPerMin;
  s.mailOn = mail != nullptr;
  s.mailFrom = mail ? opts->mailFrom : "";
  s.disk = &disk;
  s.db = db.get();
  center::dlIndex dl(opts->dl);
  s.dl = &dl;
  center::PageCache pages;
  s.pages = &pages;
  base::LogLimiter faultLog;
  s.faultLog = &faultLog;

  asio::io_context io;
  if (mail) {
    base::Logf("报告转发已开：发件人 %s", opts->mailFrom.c_str());
    if (mail->UsesOutbox())
      base::Logf("发信写入目录 %s（--mail-outbox），不会真的发出", opts->mailOutbox.c_str());
    center::StartLimiterSweep(io, disk, *stores.mailRL);
  } else {
    base::Log("报告转发未开：环境变量 RESEND_API_KEY 为空");
  }
  if (stores.reqRL != stores.mailRL || !mail) center::StartLimiterSweep(io, disk, *stores.reqRL);
  center::StartAccountSweep(io, disk, *s.acct);
  if (s.token.empty()) base::Log("警告：--token 为空，任何人都能注册节点。对外部署前务必设置。");

  const center::Router router = center::Routes(s);
  // Counted only when someone may read it.
  metrics::Registry registry;
  std::optional<center::Metrics> counts;
  center::HttpLimits limits = center::ServerLimits(*opts);
  if (!opts->metricsAddr.empty()) {
    s.metrics = &counts.emplace(registry, router);
    limits.refused = &counts->refused;
  }
  // Connections run on one event loop per core; io keeps the acceptor, the
  // signals and the sweeps. The metrics listener has a loop and a thread of
  // its own: a scrape reads the stores (with a database, a query), which must
  // never hold up the acceptor.
  center::HttpServer srv(io, router, center::requestLogger(s.metrics), limits, loops);
  asio::io_context metricsIO;
  std::optional<scrape::Listener> metricsListener;
  if (counts) {
    center::AddCenterReadings(registry, s, srv);
    metrics::AddProcessMetrics(registry);
    metricsListener.emplace(metricsIO, [&registry] { return registry.Text(); });
    if (auto r = metricsListener->Listen(opts->metricsAddr); !r)
      base::Fatalf("--metrics-addr: %s", r.error().Message().c_str());
  }
  const auto reports = s.store->Count();
  base::Logf("korvanectl %s  监听 %s  数据 %s  已有报告 %s 份  账户 %d 个", buildinfo::Version().c_str(),
             opts->addr.c_str(), stores.where.c_str(), reports ? std::to_string(*reports).c_str() : "?",
             s.acct->Count());
  // Signals are caught before the port opens: a stop asked for as soon as the
  // port answers is a graceful one, not the default death.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::co_spawn(io, shutdownOnSignal(io, signals, srv), [](std::exception_ptr e) {
    if (e) base::Log("korvanectl: signal wait ended");
  });
  if (auto r = srv.Listen(opts->addr); !r) base::Fatalf("监听失败: %s", r.error().Message().c_str());
  // From here a line per request: written in batches, off the request
  // threads. The start-up lines above are out before the first request.
  base::StartLogWriter();
  srv.Start();
  std::jthread metricsThread;
  if (metricsListener) {
    metricsListener->Start();
    metricsThread = std::jthread([&metricsIO] { metricsIO.run(); });
    base::Logf("指标监听 %s（GET /metrics）", opts->metricsAddr.c_str());
  }
  io.run();
  metricsIO.stop();
  if (metricsThread.joinable()) metricsThread.join();
  srv.Join();
  disk.join();
  if (db) db->Join();
  // The disk and database pools and the store's disk thread answer requests
  // on the server's loops: they end first, with writes in flight finished,
  // and the loops go last.
  stores.reports.reset();
  return 0;
}
