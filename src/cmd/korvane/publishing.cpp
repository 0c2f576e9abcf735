/*
 * Sends a finished report to a center and, when that fails, falls back step by step so that the
 * measurement survives. publishOrKeep drives it: it publishes with the stored login, then tries to
 * keep the report in a file, and prints the whole report only if that fails too. Each step runs
 * only after the one before it failed.
 */
#include "cmd/korvane/publishing.h"

#include "base/format.h"
#include "base/json.h"
#include "clientauth/creds.h"
#include "console/color.h"
#include "console/console.h"
#include "directory/nodes.h"
#include "directory/unsent.h"

namespace korvane::cli {

std::expected<directory::Published, directory::PublishFailure> publishWithLogin(std::stop_token ctx,
                                                                                const std::string& center,
                                                                                report::Report& r) {
  // Without a stored login the bearer is left unset and the report is still sent.
  directory::PublishOptions opts;
  // A stored login for this center files the report under the account.
  if (const auto creds = clientauth::Load(center)) opts.bearer = creds->Token;
  return directory::publishReport(ctx, center, r, opts);
}

void showPublished(const directory::Published& published) {
  const console::Palette& p = console::colors();
  console::out().Print("\n" + p.dim + "报告" + p.reset + "  " + console::paint(p.green, published.link) + "\n");
  if (!published.note.empty()) console::out().Print(p.dim + published.note + p.reset + "\n");
}

void publishOrKeep(std::stop_token ctx, const std::string& center, report::Report& r, bool jsonOut) {
  auto published = publishWithLogin(ctx, center, r);
  if (published) return showPublished(*published);
  // This refers into `published`, which must stay alive and unmoved until the hint further down is
  // chosen.
  const directory::PublishFailure& failure = published.error();
  console::errf("发布失败: " + failure.message);
  const directory::Unsent kept{directory::stripCenter(center), base::Time::Now(), failure.message, r};
  auto path = directory::Keep(kept);
  const console::Palette& p = console::colors();
  if (path) {
    // A failure that may pass points to the command that resends everything kept; a refusal names
    // this one file, since resending unchanged may be refused again.
    const std::string later = failure.mayPass ? "中心恢复后运行 korvane publish 重新发送（不带参数发送全部未发出的报告）"
                                              : "中心拒收了它（原因见上）；之后可以运行 korvane publish " +
                                                    path->string() + " 再试";
    console::out().Print(p.dim + "报告已存到 " + path->string() + "\n" + later + p.reset + "\n");
    return;
  }
  // Nowhere to keep it: the report itself goes to the terminal, so it is not lost.
  console::errf("报告也没能存下: " + path.error().Message());
  // Checked only after keeping has failed, so a JSON run gets its file too; here a second copy on
  // the terminal would add nothing.
  if (jsonOut) {
    console::out().Print("报告的 JSON 已在标准输出上：存成文件后可用 korvane publish <文件> 发送\n");
    return;
  }
  console::out().Print("完整报告如下：存成文件后可用 korvane publish <文件> 发送\n" +
                       base::DumpJson(report::ToJson(r), 2) + "\n");
}

}  // namespace korvane::cli
