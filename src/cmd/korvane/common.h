#pragma once
// The options every measuring command shares, how a command reads its words,
// and the rate each download stream is held to.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/flags.h"

namespace korvane::cli {

// The compiled-in center, used when KORVANE_CENTER is empty.
const char* compiledCenter();
// KORVANE_CENTER when non-empty, else the compiled-in center.
std::string defaultCenter();

struct common {
  std::string to;
  std::string center;
  std::chrono::nanoseconds dur{};
  int streams = 0;
  bool udp = false;
  bool jsonOut = false;
  bool publish = false;
  double minMbps = 0;
  bool noColor = false;
  int rateKbps = 0;
  int rateMbps = 0;

  // Resets every field to its default and registers the eleven options.
  void bind(base::FlagSet& fs);
  // Kbit/s for each stream of a download test; 0 = unlimited.
  uint32_t perStream() const;
};

// What reading a command's words gives: the positional words, or the exit
// code that ends the command (2 after a complaint, 0 after -h).
using Words = std::expected<std::vector<std::string>, int>;

// Options and positional words in any order; positional words keep their order.
Words parseMixed(base::FlagSet& fs, std::span<const std::string> words);
// Options up to the first word that is not one; the rest is ignored.
Words parseOnce(base::FlagSet& fs, std::span<const std::string> words);

}  // namespace korvane::cli
