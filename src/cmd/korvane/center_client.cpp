/*
 * Talks to the center over HTTP for the command line: it fetches the node list, picks nodes from
 * it, prints it, and posts finished reports. resolveThroughCenter chains fetchNodes, findNode and
 * nodeTarget to turn an ID into something to connect to, while cmdNodes fetches the same list and
 * formats it. Failures travel as base::Error values, and only cmdNodes turns them into a message
 * and an exit code. The current time is passed into the selecting and formatting functions, so one
 * call judges all nodes against the same moment.
 */
#include "cmd/korvane/center_client.h"

#include <iostream>
#include <set>

#include "base/case_fold.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/text.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/port_list.h"
#include "console/color.h"
#include "console/console.h"
#include "report/registry.h"

namespace korvane::cli {
namespace {

// 65536 bytes.
constexpr size_t kPublishAnswerLimit = 64 << 10;

// The center's reply to a posted report; publishReport treats an empty field as absent.
struct PublishAnswer {
  std::string url, error, account;
};

std::expected<void, base::Error> Decode(const base::Json& j, PublishAnswer& out) {
  base::JsonReader r(j, "answer");
  r.Field("url", out.url).Field("error", out.error).Field("account", out.account);
  return r.Done();
}

}  // namespace

// Strips every trailing slash, so "host//" becomes "host" and appending "/api/..." gives a single
// slash. Blanks are kept.
std::string stripCenter(std::string_view center) {
  while (!center.empty() && center.back() == '/') center.remove_suffix(1);
  return std::string(center);
}

std::expected<std::vector<report::Node>, base::Error> fetchNodes(std::stop_token ctx,
                                                                 const std::string& center) {
  base::HttpRequest req;
  req.url = stripCenter(center) + "/api/nodes";
  auto res = base::HttpDo(req, ctx);
  if (!res) return std::unexpected(res.error());
  // HttpDo reports only failed exchanges as errors, so other statuses must be refused here before
  // the body is decoded as a node list.
  if (res->status != 200) return std::unexpected(base::Error("中心返回 " + res->Status()));
  return report::DecodeNodes(res->body);
}

// The first match decides: if it has no address or is offline, the search ends with that error and
// later nodes are not tried.
std::expected<report::Node, base::Error> findNode(const std::vector<report::Node>& nodes,
                                                  const std::string& id, const base::Time& now) {
  for (const report::Node& n : nodes) {
    if (!base::equalFold(n.ID, id)) continue;
    if (n.Host.empty())
      return std::unexpected(base::Error(base::Sprintf("节点 %s 没有对外地址", n.ID.c_str())));
    if (!n.Online(now))
      return std::unexpected(base::Error(
          base::Sprintf("节点 %s 已失联（最后心跳 %s）", n.ID.c_str(), n.LastSeen.RFC3339().c_str())));
    return n;
  }
  return std::unexpected(base::Error(base::Sprintf("中心里没有节点 %s", base::Quote(id).c_str())));
}

std::vector<report::Node> chooseNodes(const std::vector<report::Node>& nodes, std::string_view wanted,
                                      const base::Time& now) {
  // Folded IDs in a set, so repeats and letter case don't matter: "A1, ,a1,b2" gives a1 and b2,
  // and blank pieces vanish.
  std::set<std::string> ids;
  for (std::string_view piece : base::Split(wanted, ',')) {
    if (const std::string id = base::foldCase(base::TrimSpace(piece)); !id.empty()) ids.insert(id);
  }
  std::vector<report::Node> chosen;
  for (const report::Node& n : nodes) {
    // An empty set selects every online node, but a list naming only unknown IDs is not empty and
    // so selects none.
    if (n.Online(now) && (ids.empty() || ids.contains(base::foldCase(n.ID)))) chosen.push_back(n);
  }
  return chosen;
}

target nodeTarget(const report::Node& n) {
  target t;
  t.dialHost = n.Host;
  t.node = report::NodeInfo{n.ID, n.Name, n.Region, n.Host, n.Mode};
  t.control = n.Control;
  // Without WebReady the web host stays unset even if the node registered one.
  if (n.WebReady) t.webHost = n.WebHost;
  // The empty check keeps the set empty for a node that reserves nothing, whatever parsePortList
  // makes of an empty string.
  if (auto ports = parsePortList(n.Reserved); ports && !n.Reserved.empty())
    t.reserved.insert(ports->begin(), ports->end());
  return t;
}

std::expected<target, base::Error> resolveThroughCenter(std::stop_token ctx, const common& c) {
  auto nodes = fetchNodes(ctx, c.center);
  // The fetch error knows nothing of the request, so the node and center are added here;
  // findNode's errors already name the node and pass through unchanged.
  if (!nodes)
    return std::unexpected(
        base::Error::Wrap(base::Sprintf("解析节点 %s 失败（中心 %s）: %s", base::Quote(c.to).c_str(),
                                        c.center.c_str(), nodes.error().Message().c_str()),
                          nodes.error()));
  // The clock is read after the fetch, so heartbeats are judged at the time the answer is in hand.
  auto n = findNode(*nodes, c.to, base::Time::Now());
  if (!n) return std::unexpected(n.error());
  return nodeTarget(*n);
}

std::string nodesTable(const std::vector<report::Node>& nodes, const base::Time& now) {
  // Heading and rows share this layout. The state comes last and is not padded, so colour codes in
  // it cannot shift a column.
  auto row = [](std::string_view id, std::string_view name, std::string_view mode, std::string_view ports,
                const std::string& state) {
    return base::PadRight(id, 10) + " " + base::PadRight(name, 12) + " " + base::PadRight(mode, 10) + " " +
           base::PadRight(ports, 22) + " " + state + "\n";
  };
  std::string out = row("ID", "名称", "模式", "端口", "状态");
  for (const report::Node& n : nodes) {
    // Keeps the column at 22: a 30-character list is cut to 21 characters plus the ellipsis, while
    // one of exactly 22 is shown whole.
    const std::string ports = n.Ports.size() > 22 ? n.Ports.substr(0, 21) + "…" : n.Ports;
    const std::string state = n.Online(now) ? console::paint(console::colors().green, "在线")
                                            : console::paint(console::colors().red, "离线");
    out += row(n.ID, n.Name, n.Mode, ports, state);
  }
  return out;
}

std::string nodesOutput(const std::vector<report::Node>& nodes, bool json, const base::Time& now) {
  // Tested before the empty list, so --json prints "[]" rather than the notice and its output
  // stays parseable.
  if (json) {
    base::Json list = base::Json::array();
    for (const report::Node& n : nodes) list.push_back(report::ToJson(n));
    return base::DumpJson(list) + "\n";
  }
  if (nodes.empty()) return "中心里还没有节点。启动 korvaned 时带上 --center 即可自动注册。\n";
  return nodesTable(nodes, now);
}

int cmdNodes(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("nodes");
  common c;
  c.bind(fs);
  if (auto parsed = parseOnce(fs, c, words); !parsed) return parsed.error();
  // Must come before any output, because the table and error message are coloured when they are
  // built or printed.
  setColor(c);
  auto nodes = fetchNodes(ctx, c.center);
  if (!nodes) {
    console::errf("拉取节点失败: " + nodes.error().Message());
    // Any failed fetch ends with this code, whether the center was unreachable, refused, or sent
    // an undecodable list.
    return kExitNoNode;
  }
  console::out().Print(nodesOutput(*nodes, c.jsonOut, base::Time::Now()));
  return kExitOK;
}

std::expected<Published, base::Error> publishReport(std::stop_token ctx, const std::string& center,
                                                    report::Report& r,
                                                    const std::optional<std::string>& bearer) {
  // Changes the caller's report, and must happen before the body is serialized below. The flag
  // stays set even if publishing fails.
  r.Public = true;
  const std::string base = stripCenter(center);
  base::HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/reports";
  req.headers.emplace_back("Content-Type", "application/json");
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  req.body = base::DumpJson(report::ToJson(r));
  req.maxBody = kPublishAnswerLimit;
  req.cutBody = true;  // a longer answer is decoded from its first 64 KiB
  auto res = base::HttpDo(req, ctx);
  if (!res) return std::unexpected(res.error());
  // A body that is not the expected JSON counts as an empty answer, so the status decides the
  // error message at the end.
  const PublishAnswer answer = base::DecodeJson<PublishAnswer>(res->body).value_or(PublishAnswer{});
  // A 200 without a url is a failure too, since there would be no link to show.
  if (res->status == 200 && !answer.url.empty()) {
    Published p{base + answer.url, ""};
    // The url in the answer is relative to the center. The note depends on who the center says
    // owns the report: a named account confirms it, no account despite a token means the login has
    // lapsed, and no token earns a hint to log in.
    if (!answer.account.empty())
      p.note = base::Sprintf("已归入账户 %s · %s/me", answer.account.c_str(), base.c_str());
    else if (bearer)
      p.note = "登录已失效，这份报告没有归到账户。运行 korvane login 重新登录";
    else
      p.note = "提示：korvane login 登录后，发布的报告会归到你的账户";
    return p;
  }
  // The center's own explanation is preferred to the bare status.
  if (!answer.error.empty()) return std::unexpected(base::Error(answer.error));
  return std::unexpected(base::Error("中心返回 " + res->Status()));
}

}  // namespace korvane::cli
