/*
 * Loads the embedded pages into a private template cache at start and expands them by name later.
 * ParseTemplates fills and then freezes the cache, so Execute only reads it.
 */
#include "center/templates.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include "center/embedded.h"

namespace korvane::center {

namespace {
constexpr std::string_view kPragma = "{{%AUTOESCAPE context=\"HTML\"}}";
}

Templates::Templates() : cache_(std::make_unique<ctemplate::TemplateCache>()) {}
// Defined here because unique_ptr needs the complete TemplateCache type to delete it.
Templates::~Templates() = default;

std::expected<std::unique_ptr<Templates>, base::Error> ParseTemplates() {
  auto set = std::make_unique<Templates>();
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    if (!f.name.ends_with(".html")) continue;
    if (!f.data.starts_with(kPragma))
      return std::unexpected(
          base::Error(std::string(f.name) + ": page does not start with the AUTOESCAPE pragma"));
    const ctemplate::TemplateString key(f.name.data(), f.name.size());
    // The cache is keyed by name and strip mode, so Execute must pass DO_NOT_STRIP too.
    if (!set->cache_->StringToTemplateCache(key, f.data.data(), f.data.size(), ctemplate::DO_NOT_STRIP))
      return std::unexpected(base::Error(std::string(f.name) + ": template does not parse"));
  }
  // Frozen: no template is ever looked up on disk, and expansion is lock-free.
  set->cache_->Freeze();
  return set;
}

std::expected<std::string, base::Error> Templates::Execute(std::string_view name,
                                                           const ctemplate::TemplateDictionary& dict) const {
  std::string out;
  const ctemplate::TemplateString key(name.data(), name.size());
  // Never loads anything: an unknown name is an error.
  if (!cache_->ExpandNoLoad(key, ctemplate::DO_NOT_STRIP, &dict, nullptr, &out))
    return std::unexpected(base::Error("template " + std::string(name) + ": execution failed"));
  return out;
}

}  // namespace korvane::center
