#pragma once
// The center's command line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/error.h"

namespace korvane::center {

struct Options {
  std::string addr;
  std::string data;
  std::string db;  // libpq connection string or URI; empty: the files under data
  std::string token;
  std::string origin;
  std::chrono::nanoseconds maxWebDur{};
  int maxWebMB = 0;
  std::string dl;
  std::string mailFrom;
  std::string resendURL;
  std::string mailOutbox;
  std::string nodeCert;
  std::string nodeKey;
  bool trustProxy = false;
  int publishPerMin = 0;
  int maxConns = 0;
  std::string metricsAddr;
  bool version = false;
};

// Parses the words after the program name; prints complaints and usage itself.
// Without --db the database comes from KORVANE_DB, if set.
std::expected<Options, base::Error> ParseOptions(std::span<const std::string> args);

struct ImportOptions {
  std::string data;
  std::string db;
};

// `korvanectl import --data DIR --db URL` (the words after "import");
// complaints are printed here too.
std::expected<ImportOptions, base::Error> ParseImportOptions(std::span<const std::string> args);

}  // namespace korvane::center
