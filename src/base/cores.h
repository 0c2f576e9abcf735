#pragma once
// How many cores this process may run on: the CPUs of its affinity mask
// (taskset, a container's cpuset), which can be far fewer than the machine
// has. A server running one thread per core counts these.

namespace korvane::base {

// At least 1.
unsigned UsableCores();

}  // namespace korvane::base
