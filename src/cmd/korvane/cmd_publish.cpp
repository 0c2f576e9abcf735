// korvane publish: sends the reports kept in the unsent directory (or the
// files named), prints each link, and removes a kept file only once the
// center has stored its report.

#include <filesystem>

#include "base/flags.h"
#include "base/format.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/publishing.h"
#include "console/color.h"
#include "console/console.h"
#include "directory/unsent.h"

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;

struct publishFlags {
  std::string center;
  bool centerGiven = false;
  bool noColor = false;
};

// Whether `file` is one of the kept ones: only those are removed once sent;
// a file the user named elsewhere (a --json report) is left where it is.
bool inUnsentDir(const fs::path& file) {
  const auto dir = directory::UnsentDir();
  std::error_code ec;
  return dir && fs::equivalent(fs::absolute(file, ec).parent_path(), *dir, ec);
}

// Sends one file; true once its report is stored.
bool sendOne(std::stop_token ctx, const publishFlags& f, const fs::path& file) {
  auto kept = directory::ReadUnsent(file);
  if (!kept) {
    console::errf(kept.error().Message());
    return false;
  }
  // The center the report was measured for, unless --center says otherwise.
  const std::string center = f.centerGiven || kept->Center.empty() ? f.center : kept->Center;
  console::out().Print(console::colors().dim + file.string() + console::colors().reset);
  auto published = publishWithLogin(ctx, center, kept->Report);
  if (!published) {
    console::out().Print("\n");
    console::errf("发布失败: " + published.error().message);
    return false;
  }
  showPublished(*published);
  if (!inUnsentDir(file)) return true;
  if (auto gone = directory::Forget(file); !gone) {
    console::errf("报告已发出，但文件没删掉: " + gone.error().Message());
    return false;
  }
  return true;
}

}  // namespace

int cmdPublish(std::stop_token ctx, std::span<const std::string> words) {
  publishFlags f;
  base::FlagSet flags("publish");
  flags.String("center", &f.center, defaultCenter(), "中心地址（默认发往测量时用的中心）");
  flags.Bool("no-color", &f.noColor, false, "关闭颜色");
  const Words files = parseMixed(flags, words);
  if (!files) return files.error();
  f.centerGiven = flags.IsSet("center");
  common c;
  c.noColor = f.noColor;
  setColor(c);

  std::vector<fs::path> list(files->begin(), files->end());
  if (list.empty()) {
    auto kept = directory::ListUnsent();
    if (!kept) {
      console::errf(kept.error().Message());
      return kExitDegraded;
    }
    list = std::move(*kept);
    if (list.empty()) {
      console::out().Print("没有未发出的报告。\n");
      return kExitOK;
    }
  }
  size_t left = 0;
  for (const fs::path& file : list) {
    if (ctx.stop_requested()) {
      ++left;
      continue;
    }
    if (!sendOne(ctx, f, file)) ++left;
  }
  if (left == 0) return kExitOK;
  console::out().Print(base::Sprintf("\n%zu 份报告没有发出，文件还在，之后可以再运行 korvane publish\n", left));
  return kExitDegraded;
}

}  // namespace korvane::cli
