#pragma once
// Publishing a finished report from the client: the link when the center
// stored it; otherwise the report kept in the unsent directory, with where it
// is and how to send it later. A measured report is never thrown away.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "directory/publish.h"
#include "report/report.h"

namespace korvane::cli {

// Publishes `r` to `center` with the stored login for that center, if any.
std::expected<directory::Published, directory::PublishFailure> publishWithLogin(std::stop_token ctx,
                                                                                const std::string& center,
                                                                                report::Report& r);
// "报告  <link>" and the account note.
void showPublished(const directory::Published& p);

// Publishes; on failure prints it, keeps the report and says how to send it
// later. `jsonOut`: the report is on standard output already.
void publishOrKeep(std::stop_token ctx, const std::string& center, report::Report& r, bool jsonOut);

}  // namespace korvane::cli
