#pragma once
// The pages and images under web/, compiled into the program.

#include <optional>
#include <span>
#include <string_view>

namespace korvane::center {

struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// Every file of web/, sorted by name.
std::span<const EmbeddedFile> EmbeddedFiles();

std::optional<std::string_view> FindEmbedded(std::string_view name);

}  // namespace korvane::center
