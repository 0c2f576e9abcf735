#include "node/web_page.h"

#include "base/json.h"

namespace korvane::node {
namespace {

constexpr std::string_view kPlaceholder = "__KORVANE_ORIGIN__";

}  // namespace

std::string t80Page(std::string_view webOrigin) {
  std::string page(t80Template());
  // Escaped like every JSON answer, so no origin text can end the script element.
  const std::string literal = base::DumpJsonHTML(base::Json(std::string(webOrigin)));
  if (const auto at = page.find(kPlaceholder); at != std::string::npos) {
    page.replace(at, kPlaceholder.size(), literal);
  }
  return page;
}

}  // namespace korvane::node
