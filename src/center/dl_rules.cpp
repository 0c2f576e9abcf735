// The listing rules of the download page and its size text.

#include <algorithm>
#include <cctype>
#include <string>

#include "base/format.h"
#include "center/dl_index.h"

namespace korvane::center {
namespace {

struct platformKey {
  std::string_view key, label;
};

// Keys must be lower case, as they are searched for in lower-cased names. None contains another,
// so their order matters only for a name holding two of them.
constexpr platformKey kPlatforms[] = {
    {"windows-amd64", "Windows x64"}, {"windows-arm64", "Windows ARM64"},
    {"linux-amd64", "Linux x64"},     {"linux-arm64", "Linux ARM64"},
    {"darwin-amd64", "macOS Intel"},  {"darwin-arm64", "macOS Apple 芯片"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which UTF-8 bytes can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

dlFile rule(std::string_view name, int order, std::string title, std::string platform, std::string desc,
            std::string upstream = "", bool primary = false) {
  dlFile f;
  f.Name = std::string(name);
  f.Title = std::move(title);
  f.Platform = std::move(platform);
  f.Desc = std::move(desc);
  f.Upstream = std::move(upstream);
  f.Primary = primary;
  f.order = order;
  return f;
}

// The Debian packages scripts/debs.sh makes, "<package>_<version>_<arch>.deb".
struct debPackage {
  std::string_view prefix, title, desc;
};

// The underscore ending each prefix keeps the packages apart: a bare "korvane" would also match
// the files of the other two.
constexpr debPackage kDebPackages[] = {
    {"korvane_", "命令行版（Debian 包）", "apt install 这个文件即可；带手册页（man korvane）和 bash 补全。"},
    {"korvaned_", "节点服务端（Debian 包）",
     "装好后 systemd 服务已启用、未启动：先在 /etc/default/korvaned 写好 --id、--center 和 --token，再 "
     "systemctl start korvaned。"},
    {"korvanectl_", "中心服务端（Debian 包）",
     "装好后 systemd 服务已启用、未启动：先在 /etc/default/korvanectl 写好选项，再 systemctl start "
     "korvanectl；数据在 /var/lib/korvanectl。"},
};

constexpr platformKey kDebArchs[] = {{"_amd64.deb", "Debian / Ubuntu x64"}, {"_arm64.deb", "Debian / Ubuntu ARM64"}};

std::optional<dlFile> debRule(std::string_view name, std::string_view lowerName) {
  for (const debPackage& p : kDebPackages) {
    if (!lowerName.starts_with(p.prefix)) continue;
    // Stays as the label for any other architecture, so "korvane_1.0_armhf.deb" is still listed.
    std::string platform = "Debian / Ubuntu";
    for (const platformKey& a : kDebArchs)
      if (lowerName.ends_with(a.key)) platform = std::string(a.label);
    return rule(name, 4, std::string(p.title), platform, std::string(p.desc));
  }
  return std::nullopt;
}

}  // namespace

std::string targetOf(std::string_view lowerName) {
  for (const platformKey& p : kPlatforms)
    if (has(lowerName, p.key)) return std::string(p.label);
  return "";
}

// The first matching rule wins, so their order matters: "korvane-skill.zip" gets the skill row
// because that test precedes the "korvane-" one. Matching uses the lower-cased name, but the row
// keeps the name as given, which list() needs to find its version.
std::optional<dlFile> describe(std::string_view name) {
  const std::string n = lower(name);
  if (has(n, "gui") && n.ends_with(".zip"))
    return rule(
        name, 0, "korvane 桌面版", "Windows x64",
        "解压即用，单个 exe，无需安装。选节点、填端口、出判定。装好后自行检查更新（点版本号可手动查）。", "",
        true);
  if (n.starts_with("iperf-") && n.ends_with(".zip"))
    return rule(name, 1, "iperf3（官方 Windows 构建）", "Windows x64",
                "用它复核 korvane 的数字：节点在任意端口上都接受标准 iperf3。", std::string(kIperfUpstream));
  if (has(n, "skill"))
    return rule(name, 2, "AI skill 包", "Claude Code / Cursor",
                "让 AI 助手按排障决策树自己走完诊断，而不是每步等你指路。");
  // GUI zips have returned above, so the "gui" test here affects only ".tar.gz" names:
  // "korvane-gui-linux-amd64.tar.gz" matches no rule and is not listed.
  if (n.starts_with("korvane-") && !has(n, "gui") && (n.ends_with(".zip") || n.ends_with(".tar.gz"))) {
    dlFile f = rule(name, 3, "命令行版", "多平台", "接脚本、CI 与 AI 助手用；退出码与 --json 都是接口。");
    // "korvane-linux-amd64.tar.gz" becomes "Linux x64"; a name without a known key keeps the
    // general label from the rule.
    if (const std::string label = targetOf(n); !label.empty()) f.Platform = label;
    if (n.starts_with("korvane-linux-"))
      f.Desc += "包内附服务端 korvaned / korvanectl —— 服务端只发 Linux 版。";
    return f;
  }
  if (n.ends_with(".deb")) return debRule(name, n);
  return std::nullopt;
}

std::string humanSize(int64_t bytes) {
  // 1572864 bytes gives "1.5 MB". The switch comes at exactly 1048576, so one byte less is divided
  // by 1024 and rounds up to "1024 KB", not "1.0 MB".
  if (bytes > 1048575) return base::Sprintf("%.1f MB", static_cast<double>(bytes) / 1048576);
  if (bytes < 1024) return base::Sprintf("%lld B", static_cast<long long>(bytes));
  return base::Sprintf("%.0f KB", static_cast<double>(bytes) / 1024);
}

}  // namespace korvane::center
