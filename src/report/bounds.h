#pragma once
// What one report may hold, so a post can neither grow the center's memory
// nor its index beyond what a real client sends. Lists are bounded by what the
// client can produce, from its own limits; texts are cut, never refused.

#include <cstddef>
#include <expected>
#include <string_view>

#include "base/error.h"
#include "report/report.h"

namespace korvane::report {

// One test per port over TCP and UDP: a probe of every port is the longest list.
inline constexpr size_t kMaxTests = 2 * 65536;
// An hour-long test (the longest --dur) plus a minute of draining, in 100 ms samples.
inline constexpr size_t kMaxSamples = (3600 + 60) * 10;
// A TTL is one byte.
inline constexpr size_t kMaxHops = 255;
// A run over both families reports two.
inline constexpr size_t kMaxFamilies = 2;
// A port run walks at most its eight ports and the one it compares them with.
inline constexpr size_t kMaxWalks = 16;
// The browser lists six capabilities it cannot test.
inline constexpr size_t kMaxUntested = 64;
// Texts the index keeps in memory for every report (title, IDs, verdict title and kind).
inline constexpr size_t kIndexTextLimit = 300;
// Every other text: well above the longest a client writes (a verdict's detail).
inline constexpr size_t kTextLimit = 4096;

// "report: ... 超出上限": a list longer than a client can produce.
const base::Error& ErrTooLong();

// A posted report: JSON whose lists are checked before any record is built
// (ErrTooLong), then decoded with every text cut to its limit on a UTF-8
// boundary. Parse errors come back as ParseJson and Decode give them.
std::expected<Report, base::Error> DecodePosted(std::string_view text);
// An index field as the index keeps it: at most kIndexTextLimit bytes (stored
// reports written before the limits may hold more).
std::string_view IndexText(std::string_view text);
void CutIndexTexts(Report& r);

}  // namespace korvane::report
