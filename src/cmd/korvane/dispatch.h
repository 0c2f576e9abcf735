#pragma once
// The entry of the client: picks the sub-command from the first word.

#include <span>
#include <stop_token>
#include <string>

namespace korvane::cli {

// The usage text, ending with a newline.
std::string usageText();

// Runs the sub-command named by args[0] (the words after the program name)
// and returns the process's exit code.
int Dispatch(std::stop_token ctx, std::span<const std::string> args);

}  // namespace korvane::cli
