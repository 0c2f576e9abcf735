#pragma once
// Takes the program out of a release archive (.zip or .tar.gz), streaming it
// to a sink so the archive and the program are never both held whole.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace korvane::update {

// Programs and archives above this are refused.
inline constexpr int64_t kMaxSize = 200 << 20;

// Receives the program in pieces; an error ends the extraction with it.
using Sink = std::function<std::expected<void, base::Error>(std::string_view)>;

// Streams the first regular file whose last path element is `member` into
// `sink` and returns its size. An entry larger than kMaxSize is damage, never
// cut short; links, directories and other special entries are skipped.
std::expected<int64_t, base::Error> Extract(std::string_view archive, std::string_view name,
                                            std::string_view member, const Sink& sink);

}  // namespace korvane::update
