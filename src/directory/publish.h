#pragma once
// Publishing a report on the center (POST /api/reports).

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "report/report.h"

namespace korvane::directory {

// What publishing gave: the page link and a note about the account.
struct Published {
  std::string link;
  std::string note;
};

// Posts the report (Public set to true); `bearer` is the stored login token, if any.
std::expected<Published, base::Error> publishReport(std::stop_token ctx, const std::string& center,
                                                    report::Report& r,
                                                    const std::optional<std::string>& bearer);

}  // namespace korvane::directory
