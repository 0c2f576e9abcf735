/*
 * Merges results from concurrent streams so that the order they finish in matters little: a sum
 * and a maximum for acknowledgements, the first value kept for the port, node and error.
 */
#include "measure/wrap_web_tally.h"

#include <algorithm>
#include <charconv>

namespace korvane::measure {
namespace {

// A decimal port as the node writes it; anything else is no answer.
std::optional<int> parsePort(const std::string& text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number from 0 to 65535: "5201x" stops at x and "70000" is too large,
  // so both give nothing.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

void WebTally::Observe(const std::string& portHeader, const std::string& nodeHeader) {
  const auto port = parsePort(portHeader);
  const std::lock_guard lock(mu_);
  // Port and node are settled separately, so a later answer can still supply the one that an
  // earlier answer lacked.
  if (!port_ && port) port_ = port;
  if (nodeID_.empty()) nodeID_ = nodeHeader;
}

void WebTally::Report(const base::Error& err, bool busy) {
  const std::lock_guard lock(mu_);
  if (!err_) err_ = err;
  busy_ = busy_ || busy;
}

void WebTally::AddAck(int64_t bytes, base::Duration lastAck) {
  const std::lock_guard lock(mu_);
  acked_ += bytes;
  lastAck_ = std::max(lastAck_, lastAck);
}

std::optional<base::Error> WebTally::FirstError() const {
  const std::lock_guard lock(mu_);
  return err_;
}

bool WebTally::Busy() const {
  const std::lock_guard lock(mu_);
  return busy_;
}

int64_t WebTally::Acked() const {
  const std::lock_guard lock(mu_);
  return acked_;
}

base::Duration WebTally::LastAck() const {
  const std::lock_guard lock(mu_);
  return lastAck_;
}

int WebTally::Port() const {
  const std::lock_guard lock(mu_);
  return port_.value_or(0);
}

std::string WebTally::NodeID() const {
  const std::lock_guard lock(mu_);
  return nodeID_;
}

}  // namespace korvane::measure
