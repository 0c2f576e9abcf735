/*
 * Checks how a request for a stored file is planned from its headers, with no file or socket
 * involved. planContent gets the method, range and condition headers plus the file's size and
 * modification time, and returns a status, merged byte ranges and a Content-Range text; each table
 * row pins all three. The date formatting and parsing that the conditions rest on are tested
 * first, the empty file last. The tests share only constants and two builders of range lists, so
 * they can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "center/serve_content.h"

namespace korvane::center {
namespace {

// The half second matters: HTTP dates carry whole seconds. If the fraction were kept in the
// comparison, 37.5 would be later than kSame and the "not modified since" row would turn from 304
// to 200.
const base::Time kModified = base::Time::FromUnix(784111777, 500000000);  // Sun, 06 Nov 1994 08:49:37.5 GMT
constexpr std::string_view kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view kLater = "Sun, 06 Nov 1994 08:49:38 GMT";

// Parsing takes the three date forms of the HTTP standard, with the two-digit year and the
// blank-padded day; formatting writes only the first.
TEST(HTTPDate, ThreeFormsAndOneWritten) {
  EXPECT_EQ(FormatHTTPDate(kModified), kSame);
  for (const std::string_view text : {kSame, std::string_view("Sunday, 06-Nov-94 08:49:37 GMT"),
                                      std::string_view("Sun Nov  6 08:49:37 1994")}) {
    SCOPED_TRACE(text);
    auto t = ParseHTTPDate(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->UnixSeconds(), 784111777);
  }
  EXPECT_FALSE(ParseHTTPDate("yesterday").has_value());
  EXPECT_FALSE(ParseHTTPDate("").has_value());
}

// "bytes=0-0,2-2,…": n separate one-byte ranges; with `copies`, n copies of 0-0.
std::string manyRanges(size_t n, bool copies = false) {
  std::string h = "bytes=";
  for (size_t i = 0; i < n; ++i) {
    // Steps of two leave an unrequested byte between neighbours. Touching ranges would merge, and
    // the plan would no longer hold n of them.
    const std::string at = std::to_string(copies ? 0 : 2 * i);
    h += (i ? "," : "") + at + "-" + at;
  }
  return h;
}

// The plan expected for manyRanges(n). Pairs are start and length, not start and end, so 2-2
// becomes {2, 1}.
std::vector<std::pair<int64_t, int64_t>> oneByteRanges(size_t n) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(static_cast<int64_t>(2 * i), 1);
  return out;
}

TEST(PlanContent, RangesAndConditions) {
  // The limit counts ranges as asked, before merging: 3000 copies of 0-0 would merge into a single
  // range, yet that row expects the whole file.
  const std::string atCap = manyRanges(kMaxRanges), overCap = manyRanges(kMaxRanges + 1),
                    copies = manyRanges(3000, true);
  struct Case {
    std::string name;
    // Filled by position: method, Range, If-Range, If-Match, If-None-Match, If-Modified-Since,
    // If-Unmodified-Since. A row stops at its last header.
    contentRequest req;
    int status;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::string contentRange;
  };
  const Case cases[] = {
      {"plain GET", {"GET"}, 200, {}, ""},
      {"first bytes", {"GET", "bytes=0-9"}, 206, {{0, 10}}, "bytes 0-9/100"},
      {"open end", {"GET", "bytes=90-"}, 206, {{90, 10}}, "bytes 90-99/100"},
      {"suffix", {"GET", "bytes=-5"}, 206, {{95, 5}}, "bytes 95-99/100"},
      {"suffix longer than the file", {"GET", "bytes=-500"}, 206, {{0, 100}}, "bytes 0-99/100"},
      {"end past the file", {"GET", "bytes=50-1000"}, 206, {{50, 50}}, "bytes 50-99/100"},
      {"two ranges", {"GET", "bytes=0-1, 10-11"}, 206, {{0, 2}, {10, 2}}, ""},
      {"copies of the whole file merge into it",
       {"GET", "bytes=0-99,0-99"},
       206,
       {{0, 100}},
       "bytes 0-99/100"},
      {"touching ranges merge", {"GET", "bytes=0-4,5-9"}, 206, {{0, 10}}, "bytes 0-9/100"},
      {"overlapping ranges merge, in order", {"GET", "bytes=50-59, 0-9, 5-14"}, 206, {{0, 15}, {50, 10}}, ""},
      {"as many ranges as allowed", {"GET", atCap}, 206, oneByteRanges(kMaxRanges), ""},
      {"one range more: the whole file", {"GET", overCap}, 200, {}, ""},
      {"thousands of copies of one range: the whole file", {"GET", copies}, 200, {}, ""},
      {"start past the end", {"GET", "bytes=100-"}, 416, {}, "bytes */100"},
      {"zero suffix", {"GET", "bytes=-0"}, 416, {}, "bytes */100"},
      {"one past, one inside", {"GET", "bytes=200-300,5-6"}, 206, {{5, 2}}, "bytes 5-6/100"},
      {"not bytes", {"GET", "items=0-1"}, 416, {}, ""},
      {"reversed", {"GET", "bytes=9-1"}, 416, {}, ""},
      {"no dash", {"GET", "bytes=5"}, 416, {}, ""},
      {"negative", {"GET", "bytes=--5"}, 416, {}, ""},
      {"If-Range with the same date", {"GET", "bytes=0-0", kSame}, 206, {{0, 1}}, "bytes 0-0/100"},
      {"If-Range with another date", {"GET", "bytes=0-0", kEarlier}, 200, {}, ""},
      {"If-Range with an entity tag", {"GET", "bytes=0-0", "\"abc\""}, 200, {}, ""},
      {"not modified since", {"GET", "", "", "", "", kSame}, 304, {}, ""},
      {"modified since", {"GET", "", "", "", "", kEarlier}, 200, {}, ""},
      {"HEAD not modified", {"HEAD", "", "", "", "", kLater}, 304, {}, ""},
      {"If-None-Match overrides the date", {"GET", "", "", "", "\"x\"", kSame}, 200, {}, ""},
      {"If-None-Match *", {"GET", "", "", "", "*"}, 304, {}, ""},
      {"unmodified since", {"GET", "", "", "", "", "", kSame}, 200, {}, ""},
      {"modified after If-Unmodified-Since", {"GET", "", "", "", "", "", kEarlier}, 412, {}, ""},
      {"If-Match with a tag", {"GET", "", "", "\"abc\""}, 412, {}, ""},
      {"If-Match *", {"GET", "bytes=0-0", "", "*"}, 206, {{0, 1}}, "bytes 0-0/100"},
      {"bad date ignored", {"GET", "", "", "", "", "soon"}, 200, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is 100 in each row, so the suffix -5 starts at 95.
    const contentPlan p = planContent(c.req, 100, kModified);
    EXPECT_EQ(p.status, c.status);
    std::vector<std::pair<int64_t, int64_t>> got;
    // Only a 206 has its ranges compared; for another status got stays empty.
    if (p.status == 206)
      for (const byteRange& r : p.ranges) got.emplace_back(r.start, r.length);
    EXPECT_EQ(got, c.ranges);
    EXPECT_EQ(p.contentRange, c.contentRange);
  }
}

// With no bytes, even 0- starts past the end. Without a Range header the empty file is a plain
// 200.
TEST(PlanContent, EmptyFileHasNoSatisfiableRange) {
  EXPECT_EQ(planContent({"GET", "bytes=0-"}, 0, kModified).status, 416);
  EXPECT_EQ(planContent({"GET"}, 0, kModified).status, 200);
}

}  // namespace
}  // namespace korvane::center
