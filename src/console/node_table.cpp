#include "console/node_table.h"

#include "base/json.h"
#include "base/text.h"
#include "console/color.h"
#include "report/registry.h"

namespace korvane::console {

namespace {

// "198.18.0.7 · 2001:db8::7": the address and, beside it, the IPv6 one.
std::string addresses(const report::Node& n) {
  if (n.Host6.empty() || n.Host6 == n.Host) return n.Host;
  if (n.Host.empty()) return n.Host6;
  return n.Host + " · " + n.Host6;
}

}  // namespace

std::string nodesTable(const std::vector<report::Node>& nodes, const base::Time& now) {
  // The state is two characters, four columns, in either word: the address
  // column starts in the same place on every row.
  auto row = [](std::string_view id, std::string_view name, std::string_view mode, std::string_view ports,
                const std::string& state, const std::string& address) {
    return base::PadRight(id, 10) + " " + base::PadRight(name, 12) + " " + base::PadRight(mode, 10) + " " +
           base::PadRight(ports, 22) + " " + state + "  " + address + "\n";
  };
  std::string out = row("ID", "名称", "模式", "端口", "状态", "地址");
  for (const report::Node& n : nodes) {
    const std::string ports = n.Ports.size() > 22 ? n.Ports.substr(0, 21) + "…" : n.Ports;
    const std::string state = n.Online(now) ? paint(colors().green, "在线") : paint(colors().red, "离线");
    out += row(n.ID, n.Name, n.Mode, ports, state, addresses(n));
  }
  return out;
}

std::string nodesOutput(const std::vector<report::Node>& nodes, bool json, const base::Time& now) {
  if (json) {
    base::Json list = base::Json::array();
    for (const report::Node& n : nodes) list.push_back(report::ToJson(n));
    return base::DumpJson(list) + "\n";
  }
  if (nodes.empty()) return "中心里还没有节点。启动 korvaned 时带上 --center 即可自动注册。\n";
  return nodesTable(nodes, now);
}

}  // namespace korvane::console
