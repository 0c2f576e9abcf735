/*
 * Turns the command lines of the server and of its import subcommand into option structs. Both
 * parsers register flags with their defaults, parse, and only then fill in what depends on other
 * values: the database from the environment and, for the server, the sender from the origin.
 * Errors come back to main, which exits with 0 for a help request and 2 otherwise.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>

#include <boost/url/parse.hpp>

#include "base/flags.h"
#include "center/http_server.h"
#include "mailer/mailer.h"

namespace korvane::center {

namespace {

constexpr const char* kDefaultSender = "korvane <report@korvane.example.com>";
// Twice what a busy lab publishing a report a second sends.
constexpr int kDefaultPublishPerMin = 120;

// The connection string may hold a password: it is never a default shown in
// the usage text, and KORVANE_DB keeps it off the command line.
constexpr const char* kDBHelp =
    "PostgreSQL 连接串（libpq 格式或 postgresql:// URI），几台中心共用一个库；留空则存在 --data 下的文件里。"
    "也可放在环境变量 KORVANE_DB 里，免得口令出现在命令行";

// An unset variable and an empty one both give an empty string, which for the server selects the
// file stores.
std::string dbFromEnvironment() {
  const char* env = std::getenv("KORVANE_DB");
  return env ? env : "";
}

// The operator's public host is the domain most likely verified for sending,
// so without --mail-from the sender is noreply at the --origin host.
std::string senderFor(const std::string& origin) {
  // An empty or relative origin does not parse as an absolute URI and falls back to
  // kDefaultSender. host() excludes the port, so an origin on port 8443 yields the same sender as
  // one without it.
  auto u = boost::urls::parse_absolute_uri(origin);
  if (!u || u->host().empty()) return kDefaultSender;
  return "korvane <noreply@" + std::string(u->host()) + ">";
}

}  // namespace

// Ranges are not checked here; the lower bound of max-conns, for instance, is enforced in
// ServerLimits.
std::expected<Options, base::Error> ParseOptions(std::span<const std::string> args) {
  Options o;
  base::FlagSet fs("korvanectl");
  fs.String("addr", &o.addr, ":8080", "监听地址");
  fs.String("data", &o.data, "./data", "数据目录（报告与节点表）");
  fs.String("db", &o.db, "", kDBHelp);
  fs.String("token", &o.token, "", "节点注册口令，留空表示不校验（仅限本机开发）");
  fs.String("origin", &o.origin, "", "对外基地址，例如 https://korvane.example.com，用于报告里的链接");
  fs.Duration("max-web-dur", &o.maxWebDur, std::chrono::seconds(20), "网页测速单项最长时长");
  fs.Int("max-web-mb", &o.maxWebMB, 400, "网页测速单项最大流量（MB），流量就是成本");
  fs.String("dl", &o.dl, "", "客户端下载目录（build.ps1 的产物 + 安装脚本），留空则不提供下载");
  fs.String("mail-from", &o.mailFrom, kDefaultSender,
            "报告转发邮件的发件人，必须是发信服务已验证的域名（不给时用 --origin 的域名 noreply@…）");
  fs.String("resend-url", &o.resendURL, mailer::kDefaultResendURL,
            "Resend 发信接口的基地址（其后接 /emails）");
  fs.String("mail-outbox", &o.mailOutbox, "",
            "不真的发信：每封信按发信接口的请求体写成一个 JSON 文件放进这个目录（本机、演示、测试用）");
  fs.String("node-cert", &o.nodeCert, "",
            "发给节点的 HTTPS 证书（节点域名的通配证书，全链 PEM），浏览器测速用");
  fs.String("node-key", &o.nodeKey, "", "上面那张证书的私钥");
  fs.Bool("trust-proxy", &o.trustProxy, false, "信任 X-Forwarded-For（只有确实在反代后面才开）");
  fs.Int("publish-per-min", &o.publishPerMin, kDefaultPublishPerMin,
         "同一来源每分钟最多发布多少份报告（IPv6 按 /64 计），0 表示不限");
  fs.Int("max-conns", &o.maxConns, static_cast<int>(kDefaultMaxConns),
         "同时保持的连接数上限，超出的新连接收到 503 后关闭");
  fs.String("metrics-addr", &o.metricsAddr, "",
            "Prometheus 指标的监听地址（只答 GET /metrics），例如 127.0.0.1:9102；留空则关闭，别对外开放");
  fs.Bool("version", &o.version, false, "打印版本后退出");
  if (auto r = fs.Parse(args); !r) return std::unexpected(r.error());
  // Has to run after Parse, when origin is known. IsSet tells an omitted flag from an explicit
  // empty one: the latter stays empty, and makeMailer then creates no mailer.
  if (!fs.IsSet("mail-from")) o.mailFrom = senderFor(o.origin);
  // The flag wins over the environment; an explicitly empty --db counts as not given.
  if (o.db.empty()) o.db = dbFromEnvironment();
  return o;
}

std::expected<ImportOptions, base::Error> ParseImportOptions(std::span<const std::string> args) {
  ImportOptions o;
  base::FlagSet fs("korvanectl import");
  fs.String("data", &o.data, "./data", "要导入的数据目录（reports/、accounts/、nodes.json）");
  fs.String("db", &o.db, "", kDBHelp);
  if (auto r = fs.Parse(args); !r) return std::unexpected(r.error());
  if (o.db.empty()) o.db = dbFromEnvironment();
  // Unlike the server, an import has no file store to fall back on, so a missing database is an
  // error. It is printed here because main only maps the error to an exit code.
  if (o.db.empty()) {
    std::fputs("korvanectl import: 需要 --db 或环境变量 KORVANE_DB\n", stderr);
    return std::unexpected(base::Error("korvanectl import: no database"));
  }
  return o;
}

}  // namespace korvane::center
