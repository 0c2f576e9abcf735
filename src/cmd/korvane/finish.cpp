#include "cmd/korvane/finish.h"

#include "base/format.h"
#include "base/json.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/publishing.h"
#include "console/console.h"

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
  // Whatever publishing does, the verdict's code stands.
  publishOrKeep(ctx, c.center, r, c.jsonOut);
  return code;
}

}  // namespace korvane::cli
