/*
 * Drives Extract with archives built in memory and a sink that records what it is handed. The
 * tests fix which entry is chosen, which archives are refused and with what message, where the
 * size cap lies, and that an error from the sink ends the run. Most go through extractTo, which
 * always asks for the member "korvane".
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "archives.h"
#include "update/extract.h"

namespace korvane::update {
namespace {

using testing::entry;
using testing::Gzip;
using testing::kind;
using testing::MakeArchive;

// The piece count tells a sink that was never called from one that was called with empty data,
// which bytes alone could not show.
struct Out {
  std::string bytes;
  int pieces = 0;
};

std::expected<int64_t, base::Error> extractTo(Out& out, const std::string& archive, const std::string& name) {
  return Extract(archive, name, "korvane", [&out](std::string_view p) -> std::expected<void, base::Error> {
    out.bytes += p;
    ++out.pieces;
    return {};
  });
}

// Every decoy comes before the wanted entry, so a match on the name alone, on a prefix or on the
// wrong kind would return something else. "other/korvane" matches as well but comes later: the
// first regular file wins, giving the 11 bytes of "the program".
TEST(Extract, FindsTheRegularFileByItsLastElement) {
  const std::vector<entry> entries = {
      {"korvane-linux/", kind::dir},
      {"korvane-linux/korvane/", kind::dir},                     // a directory named like the member
      {"korvane-linux/link/korvane", kind::symlink, "/bin/sh"},  // a link named like the member
      {"korvane-linux/korvaned", kind::file, "node"},
      {"korvane-linux/korvane", kind::file, "the program"},
      {"other/korvane", kind::file, "second"},
  };
  for (const std::string format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    Out out;
    auto n = extractTo(out, MakeArchive(format, entries), "r." + format);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    EXPECT_EQ(out.bytes, "the program");
    EXPECT_EQ(*n, 11);
  }
}

TEST(Extract, LinksAndDirectoriesAloneAreNoProgram) {
  const std::vector<entry> entries = {{"korvane/", kind::dir}, {"bin/korvane", kind::symlink, "/bin/sh"}};
  for (const std::string format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    Out out;
    auto n = extractTo(out, MakeArchive(format, entries), "r." + format);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Message(), "update: 安装包里没有 korvane");
    EXPECT_EQ(out.pieces, 0);
  }
}

TEST(Extract, RefusedArchives) {
  // A tar whose header is intact ("korvane", 100000 bytes) but whose data stops early.
  const std::string header = [] {
    // One 512-byte ustar header block, filled with zero bytes so that each text field written
    // below ends in a NUL.
    std::string h(512, '\0');
    auto put = [&h](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
    put(0, "korvane");
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    // Worked out: 3*32768 + 3*512 + 2*64 + 4*8 = 100000.
    put(124, "00000303240");  // 100000 in octal
    put(136, "00000000000");
    put(156, "0");
    put(257, "ustar");
    put(263, "00");
    // The tar checksum is summed with its own eight bytes read as spaces, so they must be blanked
    // before the loop and filled in only afterwards.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    // Six octal digits and a NUL replace seven of the eight spaces; the last space stays, which is
    // the usual layout of this field.
    h.replace(148, 7, std::string(chk, 6) + '\0');
    return h;
  }();
  struct Case {
    std::string name, archive, file, error;
  };
  // The errors are prefixes, since some messages go on with a reason after the colon. The damaged
  // case is a complete gzip stream, so the failure comes from the tar inside: 1000 bytes follow a
  // header that promises 100000. The .tgz archive is well formed, and its name alone gets it
  // refused.
  const Case cases[] = {
      {"no member", MakeArchive("zip", {{"README", kind::file, "x"}}), "r.zip",
       "update: 安装包里没有 korvane"},
      {"not a gzip", "certainly not gzip data", "r.tar.gz", "update: 安装包打不开: "},
      {"not a zip", "certainly not a zip archive", "r.zip", "update: 安装包打不开: "},
      {"damaged after a good header", Gzip(header + std::string(1000, 'x')), "r.tar.gz",
       "update: 安装包损坏: "},
      {".tgz is not a known name", MakeArchive("tar.gz", {{"korvane", kind::file, "p"}}), "r.tgz",
       "update: 不认识的安装包格式 \"r.tgz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out out;
    auto n = extractTo(out, c.archive, c.file);
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(n.error().Message().starts_with(c.error)) << n.error().Message();
  }
}

TEST(Extract, AnEntryInflatingPastTheCapIsDamageNotATruncatedProgram) {
  for (const std::string format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    const std::string archive = MakeArchive(format, {{"korvane", kind::file, "", kMaxSize + 1}});
    ASSERT_LT(archive.size(), 8u << 20);  // zeros compress well: the test stays small
    Out out;
    auto n = extractTo(out, archive, "r." + format);
    ASSERT_FALSE(n.has_value());
    EXPECT_TRUE(n.error().Message().starts_with("update: 安装包损坏: ")) << n.error().Message();
    // The sink may already have been given data when the error comes, but never more than the cap.
    // A caller therefore has to discard what it received whenever Extract fails.
    EXPECT_LE(static_cast<int64_t>(out.bytes.size()), kMaxSize);
  }
}

// The accepting side of the limit: kMaxSize passes here, while one byte more fails in the test
// above. The sink only counts, so the unpacked data is not kept in memory.
TEST(Extract, ExactlyTheCapIsTaken) {
  const std::string archive = MakeArchive("tar.gz", {{"korvane", kind::file, "", kMaxSize}});
  int64_t got = 0;
  auto n =
      Extract(archive, "r.tar.gz", "korvane", [&got](std::string_view p) -> std::expected<void, base::Error> {
        got += static_cast<int64_t>(p.size());
        return {};
      });
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(*n, kMaxSize);
  EXPECT_EQ(got, kMaxSize);
}

// The sink's message comes back unchanged, without the "update: " prefix, so the caller sees its
// own error.
TEST(Extract, ASinkErrorEndsIt) {
  const std::string archive = MakeArchive("zip", {{"korvane", kind::file, "p"}});
  auto n = Extract(archive, "r.zip", "korvane", [](std::string_view) -> std::expected<void, base::Error> {
    return std::unexpected(base::Error("disk full"));
  });
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Message(), "disk full");
}

}  // namespace
}  // namespace korvane::update
