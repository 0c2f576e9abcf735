#include "base/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace korvane::base {
namespace {

// The CPUs this test may run on, lowest first.
std::vector<int> allowedCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  return cpus;
}

// A thread held to the first `n` allowed CPUs counts exactly those, whatever
// the machine has.
TEST(UsableCores, CountsTheAffinityMaskNotTheMachine) {
  const auto cpus = allowedCPUs();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(UsableCores(), cpus.size());
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (n > cpus.size()) continue;
    SCOPED_TRACE(n);
    unsigned seen = 0;
    std::thread pinned([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      seen = UsableCores();
    });
    pinned.join();
    EXPECT_EQ(seen, n);
  }
}

}  // namespace
}  // namespace korvane::base
