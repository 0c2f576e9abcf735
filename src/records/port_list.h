#pragma once
// The port-list syntax of the client's options and of a node's reserved ports
// ("443;8443", "80,443", "1000-1010"), and the ways port numbers are joined
// back into text.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "records/result.h"

namespace korvane::records {

// Largest range one "a-b" piece may span.
inline constexpr int kMaxPortRange = 512;

// Sorted, distinct ports; the first bad piece ends parsing with its message.
std::expected<std::vector<int>, base::Error> parsePortList(std::string_view text);

// "443;8443".
std::string joinInts(const std::vector<int>& ports);
// "443 / 8443" of the results' ports; empty for none.
std::string joinPorts(const std::vector<records::Result>& results);

}  // namespace korvane::records
