#pragma once
// The closing block of a measuring command: the verdict, its explanation, the
// evidence lines and how sure it is.

#include <string>

#include "measure/verdict.h"

namespace korvane::cli {

std::string verdictBlock(const measure::Verdict& v);
void printVerdict(const measure::Verdict& v);

}  // namespace korvane::cli
