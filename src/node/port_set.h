#pragma once
// Sets of TCP/UDP port numbers as the operator writes them ("80,443,9000-9010").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::node {

// Ports 1-65535, sorted ascending and without repeats when built by ParsePorts.
struct PortSet {
  std::vector<uint16_t> List;

  bool Contains(int port) const;
  bool Empty() const { return List.empty(); }
  // Runs of consecutive ports as "a-b", groups joined by "," ("22,80-82,443").
  std::string String() const;
  // The ports of this set that are not in `other`, in this set's order.
  PortSet Without(const PortSet& other) const;
};

std::expected<PortSet, base::Error> ParsePorts(std::string_view text);

}  // namespace korvane::node
