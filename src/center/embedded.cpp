/*
 * Finds a compiled-in file by exact name; an empty file still differs from an absent one.
 */
#include "center/embedded.h"

namespace korvane::center {

std::optional<std::string_view> FindEmbedded(std::string_view name) {
  for (const EmbeddedFile& f : EmbeddedFiles())
    if (f.name == name) return f.data;
  return std::nullopt;
}

}  // namespace korvane::center
