#pragma once
// The user's configuration and state directories, where the client keeps
// its login and what it could not send.

#include <filesystem>

namespace korvane::base {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; empty when
// neither gives an absolute path.
std::filesystem::path UserConfigDir();
// $XDG_STATE_HOME when set and absolute, else $HOME/.local/state; empty when
// neither gives an absolute path.
std::filesystem::path UserStateDir();

}  // namespace korvane::base
