#pragma once
// The result rows every measuring command prints as soon as a test ends. The
// *Row functions build the text (testable with colour off); the print*
// functions write it to standard output.

#include <string>

#include "records/ping_result.h"
#include "records/result.h"
#include "records/verdict.h"

namespace korvane::console {

// "TCP" for "tcp": protocols as the rows and titles show them.
std::string upperASCII(std::string s);
// "TCP/443".
std::string rowLabel(const records::Result& r);
// "下行", "上行", "探测"; other directions unchanged.
std::string dirWord(const std::string& dir);

// The ping of `dialHost`, as the row's label names it.
std::string pingRow(const records::PingResult& ping, const std::string& dialHost);
std::string probeRow(const records::Result& r);
// `shape` is what the shaping analysis found in the test's samples: a shaped
// row is red and its trailing note names the knee and the bucket.
std::string throughputRow(const records::Result& r, const records::Shape& shape);

void printPing(const records::PingResult& ping, const std::string& dialHost);
void printProbe(const records::Result& r);
void printThroughput(const records::Result& r, const records::Shape& shape);

}  // namespace korvane::console
