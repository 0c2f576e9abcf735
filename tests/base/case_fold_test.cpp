#include "base/case_fold.h"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

// Simple folding, one code point to one: across scripts, the special
// singletons, and never the full foldings that change a word's length.
TEST(CaseFold, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"KR-01", "kr-01", true},
      {"ÉTÉ-1", "été-1", true},  // Latin-1
      {"ŁÓDŹ", "łódź", true},    // Latin Extended-A
      {"ΑΘΉΝΑ", "αθήνα", true},  // Greek
      {"ΣΟΦΟΣ", "σοφος", true},  // final sigma folds to σ too
      {"σοφος", "σοφοσ", true},
      {"МОСКВА-1", "москва-1", true},        // Cyrillic
      {"ԵՐԵՎԱՆ", "երեվան", true},            // Armenian
      {"\u212Aiev", "kiev", true},           // Kelvin sign
      {"\u017Fto", "sto", true},             // long s
      {"STRA\u1E9EE", "straße", true},       // capital sharp s folds to ß
      {"straße", "strasse", false},          // ß stays ß: no full folding
      {"\u0130stanbul", "istanbul", false},  // İ has only full and Turkic foldings
      {"\U00010400", "\U00010428", true},    // Deseret, four bytes
      {"ＫＲ", "ｋｒ", true},                // fullwidth
      {"東京-01", "東京-01", true},
      {"kr-01", "kr-1", false},
      {"kr", "kr-01", false},
      {"", "", true},
      {"\xff", "\xfe", false},  // bytes that are not UTF-8 compare as they are
      {"\xff", "\xff", true},
      {"\xff\x41", "\xff\x61", true},  // ...and what follows them still folds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

// The generated table is what the lookup needs: sorted, one entry per code
// point, and never folding a code point to one that folds again.
TEST(CaseFold, TableIsSortedAndStable) {
  ASSERT_GT(kCaseFoldCount, 1400u);
  for (size_t i = 1; i < kCaseFoldCount; ++i) {
    ASSERT_LT(kCaseFolds[i - 1].from, kCaseFolds[i].from) << i;
  }
  for (size_t i = 0; i < kCaseFoldCount; ++i) {
    EXPECT_EQ(uint32_t{foldRune(kCaseFolds[i].to)}, uint32_t{kCaseFolds[i].to})
        << std::hex << uint32_t{kCaseFolds[i].from};
  }
  EXPECT_EQ(uint32_t{foldRune(U'A')}, uint32_t{U'a'});
  EXPECT_EQ(uint32_t{foldRune(U'a')}, uint32_t{U'a'});
  EXPECT_EQ(uint32_t{foldRune(0x10FFFF)}, 0x10FFFFu);
}

}  // namespace
}  // namespace korvane::base
