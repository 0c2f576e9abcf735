/*
 * Exercises the cache of rendered report pages, first behind the report page handler and then
 * alone. A page is kept under a key of short ID and origin, along with the stamp of the report's
 * file, and a lookup must match both. The handler tests fill the store and point s_.pages at a
 * local cache; the table test calls Put and Find directly to check eviction and the byte count.
 */
#include <gtest/gtest.h>

#include "center/page_cache.h"
#include "fixture.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;

class CachedPages : public CenterFixture {};

TEST_F(CachedPages, AChangedFileIsRenderedAgain) {
  PageCache cache;
  s_.pages = &cache;
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.Public = true;
  r.Verdict.Title = "第一版";
  ASSERT_TRUE(store_->Put(r));
  auto get = [this](const char* name) {
    Exchange ex = request(http::verb::get, std::string("/r/") + name);
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    return ex.res.body();
  };
  EXPECT_NE(get("3FA9C0").find("第一版"), std::string::npos);
  const auto first = store_->Stamp("3fa9c0");
  ASSERT_TRUE(first.has_value());
  // The key is the short ID in upper case, a newline and the origin. The origin here has no host,
  // so it ends at the slashes.
  EXPECT_TRUE(cache.Find("3FA9C0\nhttp://", *first).has_value());

  r.Verdict.Title = "第二版，更长一些";
  ASSERT_TRUE(store_->Put(r));  // same ID: the file is replaced
  EXPECT_NE(*store_->Stamp("3FA9C0"), *first);
  EXPECT_NE(get("3FA9C0").find("第二版"), std::string::npos);
  EXPECT_EQ(get("3FA9C0"), get("3FA9C0"));
  EXPECT_FALSE(store_->Stamp("../x").has_value());
}

// Case and blank variants of one short ID are one page; another origin is another.
TEST_F(CachedPages, KeyedByCanonicalShortIDAndOrigin) {
  PageCache cache;
  s_.pages = &cache;
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
  r.Public = true;
  ASSERT_TRUE(store_->Put(r));
  // The handler takes the name from params, so the fixed target /r/x does not matter; the Host
  // header supplies the origin.
  auto get = [this](const std::string& name, const char* host) {
    Exchange ex = request(http::verb::get, "/r/x");
    ex.req.set(http::field::host, host);
    ex.params["short"] = name;
    call(reportPage(s_), ex);
    EXPECT_EQ(ex.res.result_int(), 200u) << name;
    return ex.res.body();
  };
  const std::string page = get("3FA9C0", "center.test");
  for (const char* name : {"3fa9c0", " 3Fa9C0", "3FA9C0\t", "  3fa9c0  "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get(name, "center.test"), page);
    EXPECT_EQ(cache.Entries(), 1u);
  }
  // The page prints its own absolute link, so an entry shared between hosts would show one host's
  // link to readers of the other.
  EXPECT_NE(get("3fa9c0", "other.test").find("http://other.test/r/3FA9C0"), std::string::npos);
  EXPECT_EQ(cache.Entries(), 2u);
  EXPECT_EQ(PageKey(" 3fa9c0 ", "http://center.test", false), PageKey("3FA9C0", "http://center.test", false));
}

TEST(PageCache, BoundedByBytesLeastRecentlyUsedFirstOut) {
  // The stamps differ in one field only, and that must be enough to make an entry stale.
  const report::FileStamp a{1, 10, 100}, b{1, 10, 200};
  const std::string page(100, 'p');  // 102 bytes with its two-byte key
  struct Step {
    const char* op;  // "put", "find" or "stale" (find with another stamp)
    const char* key;
    bool found;  // for finds
  };
  struct Case {
    const char* name;
    size_t maxBytes;
    std::vector<Step> steps;
    size_t entries;
  };
  // Four entries take 4 * 102 = 408 of 420 bytes and a fifth would make 510. A quarter of 420 is
  // 105, so a 102-byte entry is kept; a quarter of 400 is 100, so it is not.
  const Case cases[] = {
      {"three fit in 420 bytes", 420, {{"put", "k1"}, {"put", "k2"}, {"put", "k3"}, {"find", "k1", true}}, 3},
      {"the fifth pushes out the oldest",
       420,
       {{"put", "k1"},
        {"put", "k2"},
        {"put", "k3"},
        {"put", "k4"},
        {"put", "k5"},
        {"find", "k1", false},
        {"find", "k2", true}},
       4},
      {"a find keeps an entry",
       420,
       {{"put", "k1"},
        {"put", "k2"},
        {"put", "k3"},
        {"put", "k4"},
        {"find", "k1", true},
        {"put", "k5"},
        {"find", "k1", true},
        {"find", "k2", false}},
       4},
      {"replacing a key counts it once", 420, {{"put", "k1"}, {"put", "k1"}, {"put", "k1"}}, 1},
      {"a stale stamp drops the entry",
       420,
       {{"put", "k1"}, {"stale", "k1", false}, {"find", "k1", false}},
       0},
      {"a page over a quarter of the budget is not kept", 400, {{"put", "k1"}, {"find", "k1", false}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageCache cache(c.maxBytes);
    for (const Step& st : c.steps) {
      SCOPED_TRACE(std::string(st.op) + " " + st.key);
      if (std::string_view(st.op) == "put") {
        cache.Put(st.key, a, page);
      } else {
        const auto got = cache.Find(st.key, std::string_view(st.op) == "stale" ? b : a);
        EXPECT_EQ(got.has_value(), st.found);
        if (got) {
          EXPECT_EQ(*got, page);
        }
      }
      // The budget holds after each step, not just at the end of a case.
      EXPECT_LE(cache.Bytes(), c.maxBytes);
    }
    EXPECT_EQ(cache.Entries(), c.entries);
    // A replaced page must leave the count: three puts of k1 make 102 bytes, not 306.
    EXPECT_EQ(cache.Bytes(), c.entries * 102);
  }
}

}  // namespace
}  // namespace korvane::center
