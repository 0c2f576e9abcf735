#pragma once
// The user's configuration directory, where the client keeps its state.

#include <filesystem>

namespace korvane::base {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; empty when
// neither gives an absolute path.
std::filesystem::path UserConfigDir();

}  // namespace korvane::base
