/*
 * Looks up two environment variables on each call, counting an empty value as unset; a relative
 * XDG_CONFIG_HOME gives an empty path without trying HOME.
 */
#include "base/config_dir.h"

#include <cstdlib>

namespace korvane::base {

std::filesystem::path UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    const std::filesystem::path p(xdg);
    return p.is_absolute() ? p : std::filesystem::path();
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const std::filesystem::path p(home);
  return p.is_absolute() ? p / ".config" : std::filesystem::path();
}

}  // namespace korvane::base
