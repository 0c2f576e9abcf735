#pragma once
// The options every measuring command shares, how a command reads its words,
// and the rate each download stream is held to.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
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
  bool only4 = false;  // -4
  bool only6 = false;  // -6

  // Resets every field to its default and registers the eleven options, then
  // -4 and -6.
  void bind(base::FlagSet& fs);
  // 4 or 6 when -4 or -6 forces the family; 0 lets the node and the
  // resolver decide.
  int family() const { return only4 ? 4 : only6 ? 6 : 0; }
  // The limits parsing alone does not see: at most 16 streams (the node's
  // limit per test group) and a duration from 1 s to 1 h. The complaint names
  // the option as a bad value does.
  std::expected<void, base::Error> check() const;
  // Kbit/s for each stream of a download test over `proto`; 0 = unlimited.
  // A UDP test is one flow whatever --streams says, so it gets the whole rate.
  uint32_t perStream(std::string_view proto) const;
};

// Decides colour for the run, right after a command's options are parsed.
void setColor(const common& c);

inline constexpr int kMaxStreams = 16;
inline constexpr std::chrono::seconds kMinDur{1};
inline constexpr std::chrono::hours kMaxDur{1};

// What reading a command's words gives: the positional words, or the exit
// code that ends the command (2 after a complaint, 0 after -h).
using Words = std::expected<std::vector<std::string>, int>;

// Options and positional words in any order; positional words keep their order.
Words parseMixed(base::FlagSet& fs, std::span<const std::string> words);
// Options up to the first word that is not one; the rest is ignored.
Words parseOnce(base::FlagSet& fs, std::span<const std::string> words);
// The same for a command binding `c`, whose limits are then checked: an
// option out of range is an option error like any bad value.
Words parseMixed(base::FlagSet& fs, const common& c, std::span<const std::string> words);
Words parseOnce(base::FlagSet& fs, const common& c, std::span<const std::string> words);

}  // namespace korvane::cli
