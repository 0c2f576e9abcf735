/*
 * Checks that Parse accepts a manifest only when its envelope, signature, content and stamp all
 * hold, and that DecodeKey takes only a well-formed key. Key pairs are made afresh in the tests,
 * and documents are signed on the spot, so each case can spoil just one thing.
 */
#include <gtest/gtest.h>

#include "archives.h"
#include "base/sha256.h"
#include "update/manifest.h"

namespace korvane::update {
namespace {

using testing::Envelope;
using testing::NewKey;
using testing::Sign;

const std::string kPayload =
    R"({"version":"v0.12.20300101000000","stamp":"20300101000000","published":"2030-01-01T00:00:00Z",)"
    R"("notes":"修复","files":[{"app":"cli","os":"linux","arch":"amd64","name":"korvane-linux-amd64.tar.gz",)"
    R"("member":"korvane","sha256":"ab","size":12}]})";

// The search includes the quotes because the same digits also end the version string, which comes
// first. The 16 characters replaced are 14 digits and two quotes.
std::string withStamp(const std::string& stamp) {
  std::string p = kPayload;
  p.replace(p.find("\"20300101000000\""), 16, "\"" + stamp + "\"");
  return p;
}

TEST(Parse, CasesFromTheEnvelopeToTheStamp) {
  const auto key = NewKey();
  // Signs whatever payload it is given, so a bad payload gets past the signature check and fails
  // on its content or stamp.
  const auto signedDoc = [&](const std::string& payload) {
    return Envelope(payload, base::HexEncode(Sign(key, payload)));
  };
  const std::string goodSig = base::HexEncode(Sign(key, kPayload));
  struct Case {
    std::string name, doc;
    bool withKey;
    std::string error;  // empty: parses
  };
  // Dropping two hex characters leaves 63 of the 64 signature bytes, while "zz" keeps the length
  // but isn't hex. The added space leaves the JSON meaning the same, which shows that the
  // signature covers the exact bytes. "2030010100000x" has the right length, so only the digit
  // check can refuse it.
  const Case cases[] = {
      {"good", signedDoc(kPayload), true, ""},
      {"no key", signedDoc(kPayload), false, "update: 客户端没有编入发布公钥，无法验证更新"},
      {"bad JSON", "{\"payload\":", true, "update: 更新清单格式不对: "},
      {"bad hex", Envelope(kPayload, "zz" + goodSig.substr(2)), true, "update: 更新清单签名无效，拒绝更新"},
      {"63-byte signature", Envelope(kPayload, goodSig.substr(2)), true,
       "update: 更新清单签名无效，拒绝更新"},
      {"signature over other bytes", Envelope(kPayload + " ", goodSig), true,
       "update: 更新清单签名无效，拒绝更新"},
      {"payload not a manifest", signedDoc("[1,2]"), true, "update: 更新清单内容不对: "},
      {"13-digit stamp", signedDoc(withStamp("2030010100000")), true,
       "update: 更新清单的版本戳 \"2030010100000\" 不对"},
      {"non-digit stamp", signedDoc(withStamp("2030010100000x")), true,
       "update: 更新清单的版本戳 \"2030010100000x\" 不对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Parse(c.doc, c.withKey ? std::optional(key.pub) : std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << m.error().Message();
      EXPECT_EQ(m->Version, "v0.12.20300101000000");
      EXPECT_EQ(m->Notes, "修复");
      ASSERT_EQ(m->Files.size(), 1u);
      EXPECT_EQ(m->Files[0].Member, "korvane");
      EXPECT_EQ(m->Files[0].Size, 12);
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_TRUE(m.error().Message().starts_with(c.error)) << m.error().Message();
    }
  }
}

// The signature is well formed and fits the payload; only the key differs. The message is the same
// as for a damaged signature.
TEST(Parse, AnotherKeyIsRefused) {
  const auto signer = NewKey(), other = NewKey();
  auto m = Parse(Envelope(kPayload, base::HexEncode(Sign(signer, kPayload))), other.pub);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Message(), "update: 更新清单签名无效，拒绝更新");
}

TEST(DecodeKey, OnlySixtyFourHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(DecodeKey(good).has_value());
  // 62 and 66 digits are still whole bytes, 31 and 33, so only a length check refuses them. The
  // last one has 64 characters but ends in the first letter beyond hex.
  for (const std::string bad :
       {std::string(), std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeKey(bad).has_value());
  }
}

}  // namespace
}  // namespace korvane::update
