/*
 * Checks how a program's version and build time are derived: a compiled-in stamp wins, and without
 * one the executable's modification time is used and the version marked as development. The table
 * passes both inputs through stamp and then identity by hand, so its results do not depend on how
 * the test was built. The last test ties the public functions to the running executable.
 */
#include "buildinfo/identity.h"

#include <gtest/gtest.h>

#include <optional>

#include "buildinfo/buildinfo.h"

namespace korvane::buildinfo {
namespace {

base::Time utc(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
  return base::Time::FromCivil(
      {.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanosecond = ns});
}

TEST(IdentityTest, FollowsTheStampOrTheExecutableTime) {
  struct Case {
    const char* name;
    const char* compiled;
    // nullopt means that no file time is known. With no stamp either, the version falls back to
    // 0-dev.
    std::optional<base::Time> exeModified;
    const char* version;
    base::Time built;
    const char* line;  // for the program name "korvane"
  };
  // Nearly a full second of fraction: it must be cut and not rounded, so the rows below still
  // expect second 22.
  const auto fileTime = utc(2026, 9, 14, 14, 11, 22, 999'999'999);
  // The stamp is trimmed first, so white space alone counts as none. Text that is not a real
  // 14-digit time still goes into the version, but leaves the build time zero and the line without
  // its bracket. The stamp is UTC and the line shows Beijing time, so 14:11 becomes 22:11.
  const Case cases[] = {
      {"release stamp", "20260914141122", std::nullopt, "v0.12.20260914141122", utc(2026, 9, 14, 14, 11, 22),
       "korvane v0.12.20260914141122 linux/amd64（构建于 2026-09-14 22:11 北京时间）"},
      {"release stamp wins over the file", " 20260914141122\n", utc(2020, 1, 1, 0, 0, 0),
       "v0.12.20260914141122", utc(2026, 9, 14, 14, 11, 22),
       "korvane v0.12.20260914141122 linux/amd64（构建于 2026-09-14 22:11 北京时间）"},
      {"no stamp: the file's time", "", fileTime, "v0.12.20260914141122-dev", utc(2026, 9, 14, 14, 11, 22),
       "korvane v0.12.20260914141122-dev linux/amd64（构建于 2026-09-14 22:11 北京时间）"},
      {"white space only is no stamp", " \t\r\n", fileTime, "v0.12.20260914141122-dev",
       utc(2026, 9, 14, 14, 11, 22),
       "korvane v0.12.20260914141122-dev linux/amd64（构建于 2026-09-14 22:11 北京时间）"},
      {"not 14 digits", "nightly-7", fileTime, "v0.12.nightly-7", base::Time(),
       "korvane v0.12.nightly-7 linux/amd64"},
      {"13 digits", "2026091414112", std::nullopt, "v0.12.2026091414112", base::Time(),
       "korvane v0.12.2026091414112 linux/amd64"},
      {"no such month", "20261314141122", std::nullopt, "v0.12.20261314141122", base::Time(),
       "korvane v0.12.20261314141122 linux/amd64"},
      {"no 31 June", "20260631120000", std::nullopt, "v0.12.20260631120000", base::Time(),
       "korvane v0.12.20260631120000 linux/amd64"},
      {"no stamp and no file", "", std::nullopt, "v0.12.0-dev", base::Time(),
       "korvane v0.12.0-dev linux/amd64"},
      {"20:00 UTC is 04:00 next day in Beijing", "20261231200000", std::nullopt, "v0.12.20261231200000",
       utc(2026, 12, 31, 20, 0, 0),
       "korvane v0.12.20261231200000 linux/amd64（构建于 2027-01-01 04:00 北京时间）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Identity id = identity(stamp(c.compiled, c.exeModified));
    EXPECT_EQ(id.Version, c.version);
    EXPECT_EQ(id.Built, c.built);
    // The two signs of an unknown build time have to agree.
    EXPECT_EQ(id.Built.IsZero(), id.BuiltText.empty());
    EXPECT_EQ(id.Line("korvane"), c.line);
  }
}

TEST(IdentityTest, StampTellsReleaseFromDevelopment) {
  EXPECT_TRUE(stamp("20260914141122", std::nullopt).Release);
  EXPECT_FALSE(stamp("  ", utc(2026, 9, 14, 14, 11, 22)).Release);
  // The time carries the Beijing offset, where it is already 07:59:59 on 1 January 2000. The
  // expected text shows that the stamp is made from UTC.
  EXPECT_EQ(stamp("", utc(1999, 12, 31, 23, 59, 59).In(base::kBeijingOffsetSeconds)).Text, "19991231235959");
}

TEST(IdentityTest, ReleaseVersionsOrderAsBytes) {
  // The digits run from year to second at fixed width, so plain string comparison gives the order
  // in time.
  const auto older = identity(stamp("20260914141122", std::nullopt)).Version;
  const auto newer = identity(stamp("20261001000000", std::nullopt)).Version;
  EXPECT_LT(older, newer);
}

TEST(BuildinfoTest, PublicFunctionsServeThisExecutablesIdentity) {
  const auto exe = executableModified();
  ASSERT_TRUE(exe.has_value());
  EXPECT_LE(*exe, base::Time::Now());
  EXPECT_EQ(&Version(), &Version());  // computed once and kept
  EXPECT_EQ(Version().rfind("v0.12.", 0), 0u);
  EXPECT_EQ(Built().IsZero(), BuiltText().empty());
  // Only the front is compared, because the build time may follow it.
  EXPECT_EQ(Line("korvaned").rfind("korvaned " + Version() + " linux/amd64", 0), 0u);
  // Test builds carry no stamp unless configured with one: then the file's time names them.
  if (Version().ends_with("-dev")) {
    EXPECT_EQ(Version(), identity(stamp("", exe)).Version);
  }
}

}  // namespace
}  // namespace korvane::buildinfo
