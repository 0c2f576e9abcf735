/*
 * Builds per-user directory paths from environment variables without touching the file system; an
 * empty path means none could be formed.
 */
#include "base/config_dir.h"

#include <cstdlib>

namespace korvane::base {
namespace {

// $<xdg> when set (absolute, or nothing), else $HOME/<fallback>.
std::filesystem::path xdgDir(const char* xdg, const char* fallback) {
  const char* set = std::getenv(xdg);
  // An empty variable counts as unset and moves on to HOME, but a relative one such as "cfg" ends
  // with an empty path.
  if (set && *set) {
    const std::filesystem::path p(set);
    return p.is_absolute() ? p : std::filesystem::path();
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const std::filesystem::path p(home);
  return p.is_absolute() ? p / fallback : std::filesystem::path();
}

}  // namespace

std::filesystem::path UserConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path UserStateDir() { return xdgDir("XDG_STATE_HOME", ".local/state"); }

}  // namespace korvane::base
