#pragma once
// Ports for tests that run side by side: each one is free for TCP and UDP on
// every address, lies outside the kernel's ephemeral range (so no outgoing
// connection takes it before the program under test binds it), and is
// claimed for the life of the test process, so no other test process is
// handed the same port.

#include <vector>

namespace korvane::testsupport {

int FreePort();
// `n` distinct such ports.
std::vector<int> FreePorts(int n);

}  // namespace korvane::testsupport
