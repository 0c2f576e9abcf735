// korvaned, the node daemon: reads its options, builds the node server and
// serves until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "base/flags.h"
#include "base/log.h"
#include "base/net_address.h"
#include "base/quote.h"
#include "buildinfo/buildinfo.h"
#include "metrics/process.h"
#include "metrics/registry.h"
#include "node/cert_box.h"
#include "node/heartbeat.h"
#include "node/metrics.h"
#include "node/nft_rules.h"
#include "node/server.h"
#include "scrape/listener.h"

namespace {

using namespace korvane;

struct Options {
  std::string id, name, region, host, host6, mode, ports, reserved, bind, center, token, iperf3, webHost,
      webOrigin, metricsAddr;
  int capturePort = 0, webPort = 0;
  unsigned maxRateKbps = 0;
  std::chrono::nanoseconds maxDur{}, iperf3Idle{};
  bool printRules = false, version = false;
};

void printUsage(const base::FlagSet& fs) {
  fs.Output() << "Usage of korvaned:\n";
  fs.PrintDefaults();
}

// Each option is bound to a field of `o` by address, so `o` must stay in place while `fs` parses.
// A new port option also belongs in portOptions(), or its range goes unchecked.
void define(base::FlagSet& fs, Options& o) {
  fs.String("id", &o.id, "", "节点 ID，例如 kr-01（必填）");
  fs.String("name", &o.name, "", "节点显示名，例如 首尔");
  fs.String("region", &o.region, "", "地域标签，例如 ap-northeast-2");
  fs.String("host", &o.host, "", "对外地址，客户端用它来连（默认由中心看到的来源 IP 推断）");
  fs.String("host6", &o.host6, "",
            "对外的 IPv6 地址，与 --host 并列公布（默认由中心看到的 IPv6 来源地址推断；节点也经 IPv6 注册）");
  fs.String("mode", &o.mode, "range", "range | capture");
  fs.String("ports", &o.ports, "80,443,3389,8080,8443,51820", "range 模式监听的端口，支持 80,443,9000-9010");
  fs.String("reserved", &o.reserved, "22", "永不监听/永不捕获的管理端口，逗号分隔");
  fs.Int("capture-port", &o.capturePort, 9999, "capture 模式下所有端口重定向到的那个端口");
  fs.String("bind", &o.bind, "", "绑定地址，默认全部网卡");
  fs.String("center", &o.center, "", "中心地址，例如 http://127.0.0.1:8080，留空则不注册");
  fs.String("token", &o.token, "", "向中心注册用的共享口令");
  fs.Duration("max-dur", &o.maxDur, std::chrono::seconds(60), "允许的单项最长测试时长");
  fs.Uint("max-rate-kbps", &o.maxRateKbps, 0, "对每条流限速（Kbps），0 = 不限");
  fs.String("iperf3", &o.iperf3, "127.0.0.1:5201",
            "本机 iperf3 服务地址；非 korvane 协议的连接原样转给它，留空关闭");
  fs.Duration("iperf3-idle", &o.iperf3Idle, node::kDefaultIperf3Idle,
              "iperf3 直通连接两个方向都静默多久后断开（iperf3 的控制连接在整个测试中都不说话）");
  fs.String(
      "web-host", &o.webHost, "",
      "浏览器测速用的 HTTPS 域名，须在节点通配证书之下，例如 kr-01.nodes.example.com；留空则关闭浏览器测速");
  fs.Int("web-port", &o.webPort, 443,
         "浏览器测速用的端口；capture 模式下任意未保留端口都能用，这里只是告诉网页用哪个");
  fs.String("web-origin", &o.webOrigin, "", "唯一允许发起浏览器测速的页面源，默认取 --center");
  fs.String("metrics-addr", &o.metricsAddr, "",
            "Prometheus 指标的监听地址（只答 GET /metrics），例如 127.0.0.1:9101；留空则关闭，别对外开放");
  fs.Bool("print-rules", &o.printRules, false, "打印 capture 模式需要的 nftables 规则后退出");
  fs.Bool("version", &o.version, false, "打印版本后退出");
}

// The options that hold a port, with their values; 0 keeps meaning the default.
std::vector<std::pair<const char*, int>> portOptions(const Options& o) {
  return {{"capture-port", o.capturePort}, {"web-port", o.webPort}};
}

// A port option outside 0..65535 is a bad value like any other the parser
// refuses: the complaint, the usage, status 2.
bool portsInRange(base::FlagSet& fs, const Options& o) {
  for (const auto& [name, value] : portOptions(o)) {
    if (value >= 0 && value <= 65535) continue;
    fs.Output() << "invalid value " << base::Quote(std::to_string(value)) << " for flag -" << name
                << ": port out of range\n";
    printUsage(fs);
    return false;
  }
  return true;
}

// Whole milliseconds; a negative duration counts as none (the default applies).
uint32_t wholeMillis(std::chrono::nanoseconds d) {
  // The cast cuts toward zero: 1.9 ms becomes 1, while 0.5 ms becomes 0 and so gets the default as
  // well.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  // Caps at 4294967295 ms, about 49.7 days; without the cap a longer duration would wrap to a
  // small one.
  return static_cast<uint32_t>(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// Browsers send an origin without a trailing slash, so one typed with it must lose it to match.
// Several slashes at the end all go, and an empty string stays empty.
std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Turns the parsed options into the server's configuration. The web options are checked here, and
// only when --web-host is set, because --web-port means nothing without it. A conflict ends the
// process through Fatalf.
node::Config buildConfig(const Options& o, const node::PortSet& ports, const node::PortSet& reserved) {
  node::Config cfg;
  cfg.NodeID = o.id;
  cfg.Name = o.name;
  cfg.Region = o.region;
  cfg.Mode = o.mode;
  cfg.Bind = o.bind;
  cfg.Ports = ports;
  cfg.Reserved = reserved;
  cfg.CapturePort = o.capturePort;
  cfg.MaxDurMs = wholeMillis(o.maxDur);
  cfg.MaxRateKbps = o.maxRateKbps;
  cfg.Iperf3Addr = o.iperf3;
  cfg.Iperf3Idle = std::chrono::duration_cast<std::chrono::milliseconds>(o.iperf3Idle);
  cfg.Deadlines = node::DeadlinesFromEnv();
  if (!o.webHost.empty()) {
    if (reserved.Contains(o.webPort)) base::Fatalf("--web-port %d 在保留端口里，浏览器连不上", o.webPort);
    // Capture mode skips this test because its ports are redirected, not listed. In range mode,
    // `--ports 9000-9010` with the default web port 443 stops here.
    if (o.mode == node::kModeRange && !ports.Contains(o.webPort)) {
      base::Fatalf("--web-port %d 不在 --ports 里：range 模式只监听列出的端口", o.webPort);
    }
    cfg.WebOrigin = withoutTrailingSlashes(o.webOrigin.empty() ? o.center : o.webOrigin);
    cfg.WebCert = std::make_shared<node::CertBox>();  // filled by the heartbeat
  }
  return cfg;
}

// Every served port and connection takes a descriptor; the soft limit of 1024
// would stop a node on a wide port range or under a connection flood.
void raiseFileLimit() {
  rlimit lim{};
  // Raises the soft limit to the hard one, which needs no privilege: 1024 of 4096 becomes 4096. A
  // failure is ignored and the old limit stays in force.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

// The order of the locals matters: the registry and the counts are declared before the server and
// the metrics listener after it, so on return the listener goes first, then the server, then what
// they read.
int main(int argc, char** argv) {
  base::FlagSet fs("korvaned");
  Options o;
  define(fs, o);
  const std::vector<std::string> args(argv + 1, argv + argc);
  fs.SetUsage([&fs] { printUsage(fs); });
  // A request for help arrives as an error too, but ends with status 0; other parse errors give 2.
  if (auto ok = fs.Parse(args); !ok) return base::Is(ok.error(), base::ErrHelp()) ? 0 : 2;
  if (!portsInRange(fs, o)) return 2;
  // Answered before the checks below, so --version works without --id.
  if (o.version) {
    std::cout << buildinfo::Line("korvaned") << "\n";
    return 0;
  }
  auto reserved = node::ParsePorts(o.reserved);
  // Later lines dereference `reserved` without another test, so they rely on Fatalf not returning.
  if (!reserved) base::Fatalf("--reserved: %s", reserved.error().Message().c_str());
  // Needs the capture port and the reserved ports alone, so it too runs without --id.
  if (o.printRules) {
    std::cout << node::nftRules(o.capturePort, *reserved);
    return 0;
  }
  if (o.id.empty()) base::Fatalf("--id 必填（例如 --id kr-01）");
  if (!o.host6.empty() && base::AddressFamily(o.host6) != 6)
    base::Fatalf("--host6 须是 IPv6 地址（例如 2001:db8::1），不是 %s", base::Quote(o.host6).c_str());
  if (reserved->Empty())
    base::Fatalf("--reserved 不能为空：至少要排除管理端口，否则一开捕获就把自己关在门外");
  auto ports = node::ParsePorts(o.ports);
  if (!ports) base::Fatalf("--ports: %s", ports.error().Message().c_str());
  // Counted only when someone may read it.
  metrics::Registry registry;
  std::optional<node::Metrics> counts;
  auto cfg = buildConfig(o, *ports, *reserved);
  // cfg.Metrics points into `counts`, which must not be reset or emplaced again while the server
  // lives. Without --metrics-addr `counts` stays empty, and that also skips the listener below.
  if (!o.metricsAddr.empty()) cfg.Metrics = &counts.emplace(registry);
  auto srv = node::Server::New(std::move(cfg));
  if (!srv) base::Fatalf("启动失败: %s", srv.error().Message().c_str());
  auto& server = **srv;
  raiseFileLimit();
  std::optional<scrape::Listener> metricsListener;
  if (counts) {
    node::AddServerReadings(registry, server);
    metrics::AddProcessMetrics(registry);
    // The listener uses the server's io_context and builds the text from the registry at the time
    // of the call.
    metricsListener.emplace(server.IOContext(), [&registry] { return registry.Text(); });
    // Listening comes before Start(), so that an address that can't be bound ends the process at
    // start-up.
    if (auto ok = metricsListener->Listen(o.metricsAddr); !ok)
      base::Fatalf("--metrics-addr: %s", ok.error().Message().c_str());
    metricsListener->Start();
    base::Logf("指标监听 %s（GET /metrics）", o.metricsAddr.c_str());
  }

  boost::asio::signal_set signals(server.IOContext(), SIGINT, SIGTERM);
  // Armed once: the first SIGINT or SIGTERM calls Close(), which lets Run() below return. A
  // cancelled wait arrives with an error code and closes nothing.
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (!ec) server.Close();
  });
  if (!o.center.empty()) {
    node::StartHeartbeat(server, node::NewHeartbeat(server, o.center, o.token, o.host, o.host6, o.webHost,
                                                    o.webPort, buildinfo::Version()));
  }
  base::Logf("korvaned %s  节点 %s  模式 %s  端口 %s", buildinfo::Version().c_str(), o.id.c_str(),
             server.Mode().c_str(), server.Ports().c_str());
  if (!o.iperf3.empty()) {
    base::Logf("iperf3 直通已开：非 korvane 协议的连接转给 %s —— 任何人都能用标准 iperf3 在任意端口复核",
               o.iperf3.c_str());
  }
  if (auto ok = server.Run(); !ok) base::Fatalf("运行失败: %s", ok.error().Message().c_str());
  base::Logf("已停止");
  boost::system::error_code ec;
  // Ends the wait if Run() returned without a signal; this overload reports through `ec` instead
  // of throwing.
  signals.cancel(ec);
  return 0;
}
