// The `update` command: check the signed manifest, download, swap in.

#include <cstdio>

#include "base/flags.h"
#include "base/format.h"
#include "buildinfo/buildinfo.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/update_check_file.h"
#include "console/console.h"
#include "update/apply.h"
#include "update/check.h"

namespace korvane::cli {
namespace {

// Redraws one line on stderr through the carriage return, which keeps stdout for the messages. A
// total below 1 is raised to 1 so the division cannot fail; 512 of 2048 bytes gives 25%, rounded
// down.
void progressLine(int64_t done, int64_t total) {
  if (total < 1) total = 1;
  std::fprintf(stderr, "\r  下载 %3d%%", static_cast<int>(done * 100 / total));
  std::fflush(stderr);
}

}  // namespace

int cmdUpdate(std::stop_token ctx, std::span<const std::string> words) {
  base::FlagSet fs("update");
  std::string center;
  bool checkOnly = false;
  fs.String("center", &center, defaultCenter(), "中心地址");
  fs.Bool("check", &checkOnly, false, "只检查，不安装");
  if (auto parsed = parseOnce(fs, words); !parsed) return parsed.error();

  console::out().Print(base::Sprintf("当前版本 %s\n", buildinfo::Version().c_str()));
  // The result has two layers: the outer one fails when the check itself failed, and the inner one
  // is empty when there is nothing newer. The outer layer must be tested first.
  auto found = update::Check(ctx, center, "cli");
  if (!found) {
    console::errf(found.error().Message());
    return kExitDegraded;
  }
  if (!*found) {
    console::out().Print("已是最新版本\n");
    rememberUpdate("");
    return kExitOK;
  }
  // Refers into found, which lives to the end of the function and so outlasts the Apply call and
  // the last message.
  const update::Available& a = **found;
  console::out().Print(
      base::Sprintf("发现新版本 %s（发布于 %s，北京时间）\n", a.Version.c_str(), a.Published.c_str()));
  if (!a.Notes.empty()) console::out().Print("  " + a.Notes + "\n");
  // Finding a newer version is no failure: --check still exits with 0 and leaves before anything
  // is downloaded.
  if (checkOnly) {
    console::out().Print("运行 korvane update 安装\n");
    return kExitOK;
  }
  auto installed = update::Apply(ctx, a, progressLine);
  // Ends the progress line on success and failure alike, so the next message does not land on top
  // of the percentage.
  std::fputs("\n", stderr);
  if (!installed) {
    console::errf(installed.error().Message());
    return kExitDegraded;
  }
  rememberUpdate("");
  console::out().Print(
      base::Sprintf("已更新到 %s\n  %s\n下次运行即为新版本。\n", a.Version.c_str(), installed->c_str()));
  return kExitOK;
}

}  // namespace korvane::cli
