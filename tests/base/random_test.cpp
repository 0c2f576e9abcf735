#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvane::base {
namespace {

TEST(RandomBytes, FillsWholeBuffersDifferently) {
  // A 1 MiB payload, as node and center fill at start: every part must be random,
  // not just a first piece. About 1 byte in 256 is zero by chance.
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  ASSERT_TRUE(RandomBytes(a).has_value());
  ASSERT_TRUE(RandomBytes(b).has_value());
  EXPECT_NE(a, b);
  for (size_t start = 0; start < a.size(); start += 64 * 1024) {
    const auto zeros = std::count(a.begin() + static_cast<std::ptrdiff_t>(start),
                                  a.begin() + static_cast<std::ptrdiff_t>(start + 64 * 1024), 0);
    EXPECT_LT(zeros, 64 * 1024 / 64) << "block at " << start;
  }
}

TEST(RandomBytes, EmptySpanIsFine) { EXPECT_TRUE(RandomBytes({}).has_value()); }

TEST(RandomSource, SystemAndInjectedSourcesShareOneShape) {
  const RandomSource system = SystemRandom();
  std::vector<uint8_t> buf(32, 0);
  ASSERT_TRUE(system(buf).has_value());
  EXPECT_NE(std::count(buf.begin(), buf.end(), 0), 32);

  const RandomSource fixed = [](std::span<uint8_t> out) -> std::expected<void, Error> {
    std::fill(out.begin(), out.end(), 0xAB);
    return {};
  };
  ASSERT_TRUE(fixed(buf).has_value());
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xAB), 32);
}

}  // namespace
}  // namespace korvane::base
