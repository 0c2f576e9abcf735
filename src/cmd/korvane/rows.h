#pragma once
// The result rows every measuring command prints as soon as a test ends. The
// *Row functions build the text (testable with colour off); the print*
// functions write it to standard output.

#include <string>

#include "cmd/korvane/target.h"
#include "records/ping_result.h"
#include "records/result.h"

namespace korvane::cli {

// "TCP" for "tcp": protocols as the rows and titles show them.
std::string upperASCII(std::string s);
// "TCP/443".
std::string rowLabel(const records::Result& r);
// "下行", "上行", "探测"; other directions unchanged.
std::string dirWord(const std::string& dir);

std::string pingRow(const records::PingResult& ping, const target& t);
std::string probeRow(const records::Result& r);
std::string throughputRow(const records::Result& r);

void printPing(const records::PingResult& ping, const target& t);
void printProbe(const records::Result& r);
void printThroughput(const records::Result& r);

}  // namespace korvane::cli
