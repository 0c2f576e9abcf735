#pragma once
// The result rows every measuring command prints as soon as a test ends. The
// *Row functions build the text (testable with colour off); the print*
// functions write it to standard output.

#include <string>

#include "cmd/korvane/target.h"
#include "measure/ping_result.h"
#include "measure/result.h"

namespace korvane::cli {

// "TCP" for "tcp": protocols as the rows and titles show them.
std::string upperASCII(std::string s);
// "TCP/443".
std::string rowLabel(const measure::Result& r);
// "下行", "上行", "探测"; other directions unchanged.
std::string dirWord(const std::string& dir);

std::string pingRow(const measure::PingResult& ping, const target& t);
std::string probeRow(const measure::Result& r);
std::string throughputRow(const measure::Result& r);

void printPing(const measure::PingResult& ping, const target& t);
void printProbe(const measure::Result& r);
void printThroughput(const measure::Result& r);

}  // namespace korvane::cli
