#pragma once
// The nftables script that capture mode needs (printed, never installed).

#include <string>

#include "node/port_set.h"

namespace korvane::node {

std::string nftRules(int capturePort, const PortSet& reserved);

}  // namespace korvane::node
