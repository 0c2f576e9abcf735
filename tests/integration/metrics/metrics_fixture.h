#pragma once
// Reading a program's metrics listener as a scraper does, and checking the
// text with promtool.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "integration/center/center_fixture.h"
#include "support/process.h"

namespace korvane::testsupport {

// One scrape: every sample by its series ("name{labels}" as written) and the text.
struct Scrape {
  std::string text;
  std::map<std::string, double> samples;

  // A series' value; a series that is not there counts as 0 (a family hides
  // what never counted).
  double operator[](const std::string& series) const {
    const auto it = samples.find(series);
    return it == samples.end() ? 0 : it->second;
  }
  bool Has(const std::string& series) const { return samples.contains(series); }
};

inline Scrape ScrapeMetrics(int port) {
  const base::HttpResponse res = Http("GET", "http://127.0.0.1:" + std::to_string(port) + "/metrics");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  Scrape s{res.body, {}};
  size_t at = 0;
  while (at < s.text.size()) {
    const size_t end = s.text.find('\n', at);
    const std::string line = s.text.substr(at, end - at);
    at = end == std::string::npos ? s.text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    s.samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return s;
}

// promtool's verdict on an exposition: its exit status and what it said.
inline std::pair<int, std::string> Promtool(const std::string& text) {
  Process p({"promtool", "check", "metrics"}, {}, true);
  EXPECT_TRUE(p.WriteStdin(text));
  p.CloseStdin();
  const auto code = p.Wait(std::chrono::seconds(30));
  return {code.value_or(-1), p.Stdout() + p.Stderr()};
}

}  // namespace korvane::testsupport
