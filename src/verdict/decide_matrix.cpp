/*
 * Looks for the rule behind slow uploads in a matrix of wraps and ports. rate turns the cells into
 * evidence lines and a list of measured rates, and DecideMatrix then marks each rate slow or fast
 * against the best one. Only after that can the rules run, since they read little but those marks.
 * They are tried in a fixed order and the first finding wins; slow cells that fit no rule give a
 * low-confidence "degraded". SlowBelow offers the same slow threshold for a plain list of results.
 */
#include "verdict/decide_matrix.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "base/format.h"
#include "records/wrap_names.h"

namespace korvane::verdict {
namespace {

struct Rated {
  std::string wrap;  // "native" for an empty wrap
  int port = 0;
  double mbps = 0;
  // False until DecideMatrix has seen every rate, because the threshold depends on the best of
  // them.
  bool slow = false;
};

using Pick = std::function<bool(const Rated&)>;

// Gives unwrapped cells a name, so that cells can be matched by wrap with plain string comparison.
std::string wrapKey(const std::string& wrap) { return wrap.empty() ? "native" : wrap; }

// A cell that connected but moved nothing counts as unmeasured; as a rate of 0 it would pass for a
// slow one.
bool measured(const records::Result& r) { return r.Reach == records::kReachOK && r.Mbps > 0; }

// The element at index count/2 of the sorted rates: the upper middle.
double middle(std::vector<double> rates) {
  // Needs a non-empty list, or the index below is out of range. For 10, 20, 30, 40 the index is 2
  // and the result 30.
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

// True when at least one cell is picked and all picked cells are slow (or all fast).
bool allPicked(const std::vector<Rated>& cells, const Pick& pick, bool slow) {
  bool any = false;
  for (const Rated& c : cells) {
    if (!pick(c)) continue;
    if (c.slow != slow) return false;
    any = true;
  }
  return any;
}

// Empty when that combination was not measured, so a caller must not treat a missing cell as slow
// or fast.
std::optional<Rated> find(const std::vector<Rated>& cells, std::string_view wrap, int port) {
  for (const Rated& c : cells)
    if (c.wrap == wrap && c.port == port) return c;
  return std::nullopt;
}

struct Finding {
  std::string kind, title, detail;
};

// Compares two cells that share a port and differ in wrap, and needs the "http" one fast and the
// "http-tool" one slow. A port where either is unmeasured is skipped, and the first matching port
// supplies the figures.
std::optional<Finding> headerRule(const std::vector<Rated>& cells) {
  for (int port : records::kMatrixPorts) {
    const auto browser = find(cells, "http", port);
    const auto tool = find(cells, "http-tool", port);
    // Both presence checks must come before the reads of `slow`, which dereference the optionals.
    if (!browser || !tool || browser->slow || !tool->slow) continue;
    return Finding{
        "protocol_shaping",
        base::Sprintf("上行按请求内容识别限速：同一个 TCP/%d 上的明文 HTTP 上行，带浏览器请求头 %.1f "
                      "Mbps，只把请求头换成普通客户端的默认值就掉到 %.1f Mbps",
                      port, browser->mbps, tool->mbps),
        "同样的字节、同样的端口、同样的协议，差别只有 HTTP 请求头 —— "
        "路径上有设备在读请求内容，并据此决定放不放行。"
        "HTTPS 没有对应的对比行：请求头在 TLS 里面，看不见也就无法据此分类。"
        "影响面：远程桌面、游戏、VPN、自建服务等一切「不像浏览器」的上行都会被压低；下行不受这项影响。"};
  }
  return std::nullopt;
}

// One port must be slow in all its measured cells and the other fast in all of its own; a single
// exception defeats the rule. With 10 and 12 Mbps on 443 against 90 and 95 on 80, the finding
// names 443 and quotes 12 and 95.
std::optional<Finding> portRule(const std::vector<Rated>& cells, double slowRate, double fastRate) {
  for (int p : records::kMatrixPorts) {
    // Picks the other of the first two matrix ports, so the rule compares exactly one pair.
    const int q = p == records::kMatrixPorts[0] ? records::kMatrixPorts[1] : records::kMatrixPorts[0];
    if (!allPicked(
            cells, [p](const Rated& c) { return c.port == p; }, true))
      continue;
    if (!allPicked(
            cells, [q](const Rated& c) { return c.port == q; }, false))
      continue;
    return Finding{
        "port_shaping",
        base::Sprintf("上行按端口限速：TCP/%d 上的流量被压到约 %.1f Mbps，TCP/%d 约 %.1f Mbps", p, slowRate,
                      q, fastRate),
        base::Sprintf("无论 HTTPS、明文 HTTP 还是自有协议，只要走 TCP/%d 上行就慢 —— 限的是端口，不看内容。",
                      p)};
  }
  return std::nullopt;
}

// Finds one wrap slow in all its measured cells and another fast in all of its own; the remaining
// wraps may be mixed. A wrap measured on one port only is judged by that cell. The quoted rates
// are the middles of all slow and all fast cells, not just of the two wraps named.
std::optional<Finding> contentRule(const std::vector<Rated>& cells, double slowRate, double fastRate) {
  const auto ofWrap = [](std::string_view w) { return [w](const Rated& c) { return c.wrap == w; }; };
  for (std::string_view w : records::kMatrixWraps) {
    if (!allPicked(cells, ofWrap(w), true)) continue;
    for (std::string_view v : records::kMatrixWraps) {
      if (v == w || !allPicked(cells, ofWrap(v), false)) continue;
      const std::string slow = records::WrapDisplayName(w), fast = records::WrapDisplayName(v);
      return Finding{"protocol_shaping",
                     base::Sprintf("上行按协议限速：%s 被压到约 %.1f Mbps，%s 约 %.1f Mbps", slow.c_str(),
                                   slowRate, fast.c_str(), fastRate),
                     base::Sprintf("同样的端口，%s 慢、%s 快 —— 限的是流量内容，不看端口。", slow.c_str(),
                                   fast.c_str())};
    }
  }
  return std::nullopt;
}

// Needs the matching pairs, HTTPS on 443 and HTTP on 80, to be fast and all other cells slow. If
// only one of the pairs was measured, that one is enough, but with neither the rule fails.
std::optional<Finding> matchRule(const std::vector<Rated>& cells, double slowRate, double fastRate) {
  const Pick standard = [](const Rated& c) {
    return (c.wrap == "https" && c.port == 443) || (c.wrap == "http" && c.port == 80);
  };
  if (!allPicked(cells, standard, false)) return std::nullopt;
  if (!allPicked(
          cells, [&](const Rated& c) { return !standard(c); }, true))
    return std::nullopt;
  return Finding{
      "protocol_shaping",
      base::Sprintf("上行按「协议是否符合端口」识别限速：只有 443 上的 HTTPS 和 80 上的明文 HTTP 放行（约 "
                    "%.1f Mbps），其余组合被压到约 %.1f Mbps",
                    fastRate, slowRate),
      "线路能识别流量内容：看起来是标准网页流量的上行照常，认不出来的、或协议与端口对不上的上行被限速。"
      "常见于运营商对家庭宽带上行的管控（例如针对 PCDN）。"
      "影响面：远程桌面、游戏、VPN、自建服务等非标准上行都会受限；下行不受这项影响。"};
}

// Lists the slow cells instead of naming a cause. DecideMatrix lowers the confidence to match.
Finding degraded(const std::vector<Rated>& cells, double slowRate, double fastRate) {
  std::string list;
  for (const Rated& c : cells) {
    if (!c.slow) continue;
    if (!list.empty()) list += "、";
    list += base::Sprintf("%s · TCP/%d", records::WrapDisplayName(c.wrap).c_str(), c.port);
  }
  return Finding{"degraded",
                 base::Sprintf("部分组合上行明显变慢（约 %.1f 对 %.1f Mbps），但不成按端口或按协议的规律",
                               slowRate, fastRate),
                 "变慢的组合：" + list + "。可能是线路本身在波动，建议隔几分钟再测一次比比看。"};
}

// One evidence line per cell with a result; the measured cells with their rates.
std::vector<Rated> rate(const std::vector<records::MatrixCell>& cells, std::vector<std::string>& evidence) {
  std::vector<Rated> out;
  for (const records::MatrixCell& cell : cells) {
    // A cell without a result leaves no trace, while one that ran and failed still gets an
    // evidence line with the reason.
    if (!cell.Result) continue;
    const records::Result& r = *cell.Result;
    const std::string name = records::WrapDisplayName(cell.Wrap);
    if (!measured(r)) {
      evidence.push_back(base::Sprintf("%s · TCP/%d 未测得（%s）", name.c_str(), cell.Port,
                                       std::string(r.Reach.Explain()).c_str()));
      continue;
    }
    evidence.push_back(base::Sprintf("%s · TCP/%d 上行 %.1f Mbps", name.c_str(), cell.Port, r.Mbps));
    out.push_back({wrapKey(cell.Wrap), cell.Port, r.Mbps, false});
  }
  return out;
}

}  // namespace

records::Verdict DecideMatrix(const std::vector<records::MatrixCell>& cells) {
  records::Verdict v;
  std::vector<Rated> rated = rate(cells, v.Evidence);
  // Evidence is already filled in by now, so even this verdict shows what was measured.
  if (rated.size() < kMatrixMinMeasured) {
    v.Kind = "inconclusive";
    v.Confidence = "low";
    v.Title = "测得的组合太少，无法判断限速规律";
    v.Detail = "至少要 4 个组合有数据才能区分按端口、按协议还是按匹配限速。";
    return v;
  }
  double best = 0, lowest = rated.front().mbps;
  for (const Rated& c : rated) best = std::max(best, c.mbps), lowest = std::min(lowest, c.mbps);
  std::vector<double> slowRates, fastRates;
  for (Rated& c : rated) {
    // Measured against the fastest cell, not an average, so many slow cells cannot pull the
    // threshold down. As long as the share is at most 1 the fastest cell stays on the fast side,
    // which keeps fastRates non-empty for middle.
    c.slow = c.mbps < kMatrixSlowShare * best;
    (c.slow ? slowRates : fastRates).push_back(c.mbps);
  }
  // Must come before the middles are taken: it guarantees at least one slow rate.
  if (slowRates.empty()) {
    v.Kind = "ok";
    v.Confidence = "medium";
    v.Title = base::Sprintf("上行未见按协议或端口的区别对待（%.1f – %.1f Mbps）", lowest, best);
    v.Detail = "HTTPS、明文 HTTP 和自有协议在 443 与 80 上的上行速度处在同一量级，没有哪一种流量被单独压低。";
    return v;
  }
  const double slowRate = middle(slowRates), fastRate = middle(fastRates);
  // The order decides when several rules fit. If HTTPS on 443 and browser HTTP on 80 are fast and
  // all else is slow, including "http-tool" on 80, both headerRule and matchRule apply, and the
  // narrower header finding wins.
  std::optional<Finding> f = headerRule(rated);
  if (!f) f = portRule(rated, slowRate, fastRate);
  if (!f) f = contentRule(rated, slowRate, fastRate);
  if (!f) f = matchRule(rated, slowRate, fastRate);
  // The further the slow cells lie below the best rate, the surer the finding; the fallback below
  // overrides this with low.
  v.Confidence = slowRate < kMatrixHighShare * best ? "high" : "medium";
  if (!f) {
    f = degraded(rated, slowRate, fastRate);
    v.Confidence = "low";
  }
  v.Kind = f->kind;
  v.Title = f->title;
  v.Detail = f->detail;
  return v;
}

// Returns 0 without a "native" result, so that no rate compares as below the threshold. A native
// result that failed still counts as present, but only results that reached the node can set the
// fastest rate.
double SlowBelow(std::span<const records::Result> results) {
  const bool native =
      std::ranges::any_of(results, [](const records::Result& r) { return r.Wrap == "native"; });
  if (!native) return 0;
  double fastest = 0;
  for (const records::Result& r : results) {
    if (r.Reach == records::kReachOK) fastest = std::max(fastest, r.Mbps);
  }
  return kMatrixSlowShare * fastest;
}

}  // namespace korvane::verdict
