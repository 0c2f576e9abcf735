#pragma once
// Whether the center offers a newer release of a program for this platform.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/manifest.h"

namespace korvane::update {

struct Available {
  std::string Version;
  std::string Published;  // Beijing time, or the manifest's text when it does not parse
  std::string Notes;
  update::File File;  // the archive chosen
  std::string URL;    // where the archive is downloaded from
};

inline constexpr size_t kManifestLimit = 1 << 20;

// Non-empty, no "/" or "\", not starting with ".".
bool PlainName(std::string_view name);

// The update a parsed manifest offers a build stamped `ownStamp`: the first
// file for `app` on linux/amd64 whose manifest stamp is greater; nothing when
// there is none. A file whose names are not plain is refused.
std::expected<std::optional<Available>, base::Error> Choose(const Manifest& m, std::string_view ownStamp,
                                                            std::string_view app, std::string_view center);

// Fetches and checks <center>/dl/update.json. A development build (no
// 14-digit stamp) fetches nothing and fails with "开发版不自动更新".
std::expected<std::optional<Available>, base::Error> Check(std::stop_token ctx, std::string_view center,
                                                           std::string_view app);
// The same for a given stamp and key (what Check passes from the build).
std::expected<std::optional<Available>, base::Error> CheckWith(std::stop_token ctx, std::string_view center,
                                                               std::string_view app,
                                                               std::string_view ownStamp,
                                                               const std::optional<PublicKey>& key);

}  // namespace korvane::update
