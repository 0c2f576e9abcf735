#pragma once
// The closing block of a measuring command: the verdict, its explanation, the
// evidence lines and how sure it is.

#include <string>

#include "records/verdict.h"

namespace korvane::console {

std::string verdictBlock(const records::Verdict& v);
void printVerdict(const records::Verdict& v);

}  // namespace korvane::console
