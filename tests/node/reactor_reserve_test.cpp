#include "node/reactor_reserve.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace korvane::node {
namespace {

size_t openDescriptors() {
  const std::filesystem::directory_iterator it("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(it), end(it)));
}

// Sets the soft descriptor limit for one test and puts the old one back.
class softLimit {
 public:
  explicit softLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lim = saved_;
    lim.rlim_cur = soft;
    ok_ = soft <= saved_.rlim_max && setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }
  ~softLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The reactor opens its own descriptors (epoll, its wake-up event, a timer)
// with the first socket: made here, before counting.
size_t withReactor(boost::asio::io_context& io) {
  ReserveReactorRecords(io, 1);
  return openDescriptors();
}

TEST(ReactorRecords, AreMadeAndEveryDescriptorIsClosedAgain) {
  boost::asio::io_context io;
  const size_t before = withReactor(io);
  EXPECT_EQ(ReserveReactorRecords(io, 300), 300u);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(ReserveReactorRecords(io, 0), 0u);
}

TEST(ReactorRecords, StopWhereDescriptorsRunOut) {
  boost::asio::io_context io;
  const size_t before = withReactor(io);
  const softLimit limit(before + 40);
  ASSERT_TRUE(limit.Ok());
  const size_t made = ReserveReactorRecords(io, 1000);
  // About 40: the count of open descriptors is off by the one that lists them.
  EXPECT_NEAR(static_cast<double>(made), 40, 3);
  EXPECT_EQ(openDescriptors(), before) << "what was opened before the limit is closed too";
}

TEST(ReactorRecords, PerContextShareIsBoundedByTheDescriptorLimit) {
  struct Case {
    rlim_t soft;
    size_t contexts, want;
  } cases[] = {
      {1280, 2, 512},  // (1280 - 256 headroom) / 2
      {200, 1, 0},     // below the headroom
      {kReactorRecords + 1000, 1, kReactorRecords},  // the share, not the limit
      {kReactorRecords + 1000, 4, kReactorRecords / 4},
      {kReactorRecords + 1000, 0, kReactorRecords},  // no contexts counts as one
  };
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  for (const Case& c : cases) {
    if (c.soft > now.rlim_max) {
      std::printf("skipped %lu: above the hard limit %lu\n", static_cast<unsigned long>(c.soft),
                  static_cast<unsigned long>(now.rlim_max));
      continue;
    }
    const softLimit limit(c.soft);
    ASSERT_TRUE(limit.Ok()) << c.soft;
    EXPECT_EQ(ReactorRecordsPerContext(c.contexts), c.want) << c.soft << " / " << c.contexts;
  }
}

}  // namespace
}  // namespace korvane::node
