/*
 * Tests report IDs made of a prefix, a date and six hex digits, with the random source passed in
 * so that the digits can be predicted. When that source fails or is null, the digits come from the
 * time's nanoseconds, so an ID is produced either way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/error.h"
#include "report/id.h"

namespace korvane::report {
namespace {

// Gives the same leading bytes on each call. If more are asked for than the list has, the rest of
// out is left untouched.
base::RandomSource fixedBytes(std::vector<uint8_t> bytes) {
  return [bytes](std::span<uint8_t> out) -> std::expected<void, base::Error> {
    std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
    return {};
  };
}

base::RandomSource failing() {
  return [](std::span<uint8_t> out) -> std::expected<void, base::Error> {
    // A source that fails after writing must not leak its partial bytes into the ID.
    std::fill(out.begin(), out.end(), 0xAA);
    return std::unexpected(base::Error("random: no entropy"));
  };
}

TEST(NewID, FromRandomBytesAndDate) {
  struct Case {
    const char* name;
    base::Time t;
    base::RandomSource random;
    const char* want;
  };
  // 20:00 on the 13th is 04:00 on the 14th in Beijing, so the date moves with the zone. In the
  // fallback 0x1000000F keeps just its low 24 bits, 0x00000F.
  const Case cases[] = {
      {"bytes in order, upper case", base::Time::FromCivil({2026, 3, 14, 10, 0, 0, 0}),
       fixedBytes({0x3f, 0xa9, 0xc0}), "KV-20260314-3FA9C0"},
      {"leading zero bytes kept", base::Time::FromCivil({2026, 1, 2, 0, 0, 0, 0}),
       fixedBytes({0x00, 0x0a, 0x01}), "KV-20260102-000A01"},
      {"date in the zone the time carries", base::Time::FromCivil({2026, 3, 13, 20, 0, 0, 0}).Beijing(),
       fixedBytes({1, 2, 3}), "KV-20260314-010203"},
      {"failing source: low 24 bits of the nanoseconds", base::Time::FromUnixNanos(0x12345678ABCDEF),
       failing(), "KV-19700301-ABCDEF"},
      {"failing source: zero-padded", base::Time::FromUnixNanos(0x1000000F), failing(), "KV-19700101-00000F"},
      {"no source at all", base::Time::FromUnixNanos(0x1000000F), nullptr, "KV-19700101-00000F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NewID(c.t, c.random), c.want);
  }
}

TEST(NewID, SystemSourceGivesWellFormedIDs) {
  const std::string id = NewID(base::Time::FromCivil({2026, 3, 14, 0, 0, 0, 0}));
  // Twelve characters up to the second dash plus six digits. This has to stop the test on failure,
  // because begin() + 12 below would run past a shorter string.
  ASSERT_EQ(id.size(), 18u);
  EXPECT_EQ(id.substr(0, 12), "KV-20260314-");
  EXPECT_TRUE(std::all_of(id.begin() + 12, id.end(), [](char ch) {
    // The cast matters because isdigit() is undefined for a negative char.
    return std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F');
  }));
}

}  // namespace
}  // namespace korvane::report
