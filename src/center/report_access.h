#pragma once
// Who may read a stored report. A public one: anyone. A private one: its
// owner's session, or the link's secret (?k=); to everyone else it is
// answered exactly like an ID that does not exist. Look-ups that miss are
// counted per client, and a client that misses too often is refused for a
// while, so the short IDs cannot be counted through.

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "center/exchange.h"
#include "report/report.h"

namespace korvane::center {

struct server;

inline constexpr int kReportMissLimit = 100;
inline constexpr auto kReportMissWindow = std::chrono::hours(1);

// The query parameter that carries a private report's secret.
inline constexpr std::string_view kSecretParam = "k";

// How long a cached page waits for the shared count of misses before it is
// served without it (as when that count cannot be read at all).
inline constexpr auto kMissCheckWait = std::chrono::milliseconds(100);

// True (with the 429 answer written, as text or as a JSON error) when the
// client has used up its misses: then even a report that exists is not looked at.
boost::asio::awaitable<bool> refuseMissing(const server& s, Exchange& ex, bool json = false);
// refuseMissing before a page served from the cache: a database too slow to
// say within kMissCheckWait does not hold the page up.
boost::asio::awaitable<bool> refuseMissingCached(const server& s, Exchange& ex);
// Counts a miss against the client.
boost::asio::awaitable<void> countMiss(const server& s, const Exchange& ex);
// The 404 of an unknown report, counted against the client.
boost::asio::awaitable<void> answerMissing(const server& s, Exchange& ex);
// Whether the asker may read `r`; an error when its session could not be looked up.
boost::asio::awaitable<std::expected<bool, base::Error>> mayRead(const server& s, const Exchange& ex,
                                                                 const report::Report& r);
// "/r/SHORT", with "?k=SECRET" for a private report that has one.
std::string reportPath(const std::string& shortID, const std::string& secret);

}  // namespace korvane::center
