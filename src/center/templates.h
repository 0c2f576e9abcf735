#pragma once
// The embedded "*.html" pages, parsed once at start into one template set
// with contextual auto-escaping; a page is executed by its file name.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ctemplate {
class TemplateCache;
class TemplateDictionary;
}  // namespace ctemplate

namespace korvane::center {

class Templates {
 public:
  Templates();
  ~Templates();
  Templates(const Templates&) = delete;
  Templates& operator=(const Templates&) = delete;

  std::expected<std::string, base::Error> Execute(std::string_view name,
                                                  const ctemplate::TemplateDictionary& dict) const;

 private:
  friend std::expected<std::unique_ptr<Templates>, base::Error> ParseTemplates();
  std::unique_ptr<ctemplate::TemplateCache> cache_;
};

// Every embedded page must open with the HTML auto-escape pragma; one that
// does not, or that fails to parse, is an error.
std::expected<std::unique_ptr<Templates>, base::Error> ParseTemplates();

}  // namespace korvane::center
