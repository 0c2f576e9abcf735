#include <gtest/gtest.h>

#include "fixture.h"
#include "page_cache.h"

namespace korvane::center {
namespace {

using testing::CenterFixture;

class CachedPages : public CenterFixture {};

TEST_F(CachedPages, AChangedFileIsRenderedAgain) {
  PageCache cache;
  s_.pages = &cache;
  report::Report r;
  r.ID = "KV-20260314-3FA9C0";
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
  EXPECT_TRUE(cache.Find("3FA9C0\nhttp://", *first).has_value());

  r.Verdict.Title = "第二版，更长一些";
  ASSERT_TRUE(store_->Put(r));  // same ID: the file is replaced
  EXPECT_NE(*store_->Stamp("3FA9C0"), *first);
  EXPECT_NE(get("3FA9C0").find("第二版"), std::string::npos);
  EXPECT_EQ(get("3FA9C0"), get("3FA9C0"));
  EXPECT_FALSE(store_->Stamp("../x").has_value());
}

TEST(PageCache, BoundedAndStampChecked) {
  PageCache cache(2);
  const report::FileStamp a{1, 10, 100}, b{1, 10, 200};
  cache.Put("k1", a, "one");
  EXPECT_EQ(cache.Find("k1", a), "one");
  EXPECT_FALSE(cache.Find("k1", b).has_value());
  cache.Put("k2", a, "two");
  cache.Put("k3", a, "three");  // full: starts over
  EXPECT_FALSE(cache.Find("k1", a).has_value());
  EXPECT_EQ(cache.Find("k3", a), "three");
}

}  // namespace
}  // namespace korvane::center
