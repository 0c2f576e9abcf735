#pragma once
// The two opening lines of every measuring command.

#include <string>

#include "cmd/korvane/target.h"

namespace korvane::cli {

// The client's version string, computed once at start.
const std::string& version();

// Node ID and name, or the dial host when both are empty.
std::string displayName(const target& t);
std::string headerText(const std::string& title, const target& t);
void header(const std::string& title, const target& t);

}  // namespace korvane::cli
