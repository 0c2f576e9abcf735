#include "console/node_table.h"

#include "base/json.h"
#include "base/text.h"
#include "console/color.h"
#include "report/registry.h"

namespace korvane::console {

std::string nodesTable(const std::vector<report::Node>& nodes, const base::Time& now) {
  auto row = [](std::string_view id, std::string_view name, std::string_view mode, std::string_view ports,
                const std::string& state) {
    return base::PadRight(id, 10) + " " + base::PadRight(name, 12) + " " + base::PadRight(mode, 10) + " " +
           base::PadRight(ports, 22) + " " + state + "\n";
  };
  std::string out = row("ID", "名称", "模式", "端口", "状态");
  for (const report::Node& n : nodes) {
    const std::string ports = n.Ports.size() > 22 ? n.Ports.substr(0, 21) + "…" : n.Ports;
    const std::string state = n.Online(now) ? paint(colors().green, "在线") : paint(colors().red, "离线");
    out += row(n.ID, n.Name, n.Mode, ports, state);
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
