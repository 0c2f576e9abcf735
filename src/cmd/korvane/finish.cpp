#include "cmd/korvane/finish.h"

#include "base/format.h"
#include "base/json.h"
#include "clientauth/creds.h"
#include "cmd/korvane/commands.h"
#include "console/color.h"
#include "console/console.h"
#include "directory/publish.h"

namespace korvane::cli {

void finishVerdict(report::Report& r) {
  if (!r.Method.ControlPorts.empty()) return;
  std::string joined;
  for (int port : r.Verdict.ControlPorts) {
    if (!joined.empty()) joined += " / ";
    joined += std::to_string(port);
  }
  r.Method.ControlPorts = joined;
}

std::string reportJSON(const report::Report& r) { return base::DumpJson(ToJson(r), 2) + "\n"; }

int finish(std::stop_token ctx, const common& c, report::Report& r, int code) {
  if (c.jsonOut) console::printReport(reportJSON(r));
  // An interrupted run is not what the user set out to measure: never published.
  if (ctx.stop_requested()) return kExitInterrupted;
  if (!c.publish) return code;
  // A stored login for this center files the report under the account.
  const auto creds = clientauth::Load(c.center);
  auto published =
      directory::publishReport(ctx, c.center, r, creds ? std::optional(creds->Token) : std::nullopt);
  if (!published) {
    console::errf("发布失败: " + published.error().Message());
    return code;
  }
  const console::Palette& p = console::colors();
  console::out().Print("\n" + p.dim + "报告" + p.reset + "  " + console::paint(p.green, published->link) +
                       "\n");
  if (!published->note.empty()) console::out().Print(p.dim + published->note + p.reset + "\n");
  return code;
}

}  // namespace korvane::cli
