#include <gtest/gtest.h>

#include "center/mail_text.h"

namespace korvane::center {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SanitizeNote, OneLineOfAtMost300Characters) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "  你好  ", "你好"},
      {"line breaks become blanks", "a\nb\r\nc", "a b  c"},
      {"tabs and other controls vanish",
       "a\tb\x01"
       "c\x7f"
       "d\xc2\x85"
       "e",
       "abcde"},
      {"cut at 300 characters", std::string(500, 'x'), std::string(300, 'x')},
      {"characters, not bytes", repeat("字", 400), repeat("字", 300)},
      {"dropped controls do not count", repeat("\x01", 50) + std::string(300, 'q'), std::string(300, 'q')},
      {"blank at the cut trimmed", std::string(299, 'z') + "\ntail", std::string(299, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeNote(c.in), c.want);
  }
}

TEST(FirstLine, UpToTheBreakAndCutAt80) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"端口 443 被限速\n细节", "端口 443 被限速"},       {"a\rb", "a"},
      {std::string(80, 'a'), std::string(80, 'a')},       {std::string(81, 'a'), std::string(80, 'a') + "…"},
      {repeat("限", 81) + "\nx", repeat("限", 80) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(firstLine(c.in), c.want);
  }
}

TEST(MaskEmail, KeepsOneOrTwoCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice@example.com", "al***@example.com"},
      {"ab@x.com", "a***@x.com"},
      {"a@x.com", "a***@x.com"},
      {"abc@x.com", "ab***@x.com"},
      {"@x.com", "***"},
      {"nobody", "***"},
      {"a@b@x.com", "a@***@x.com"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(maskEmail(in), want);
  }
}

report::Report sample() {
  report::Report r;
  r.Schema = "korvane/v1";
  r.ID = "KV-20260314-3FA9C0";
  r.CreatedAt = base::Time::FromUnix(1773493509).In(8 * 3600);  // 2026-03-14 21:05:09 +08:00
  r.Node = {"kr-01", "首尔", "", "", ""};
  r.Egress.IP = "203.0.113.7";
  r.Verdict.Title = "端口 443 被单独限速";
  r.Verdict.Detail = "对照端口正常";
  r.Verdict.Evidence = {"443 ↓ 3.1 Mbps", "8443 ↓ 48 Mbps"};
  r.Verdict.Confidence = "medium";
  r.Method = {"顺序测试", 8000, 4, 100, "", "8443", "", ""};
  return r;
}

TEST(MailBody, FullLayout) {
  const std::string want =
      "有人从 https://k.example 把一份端口级链路检测报告转发给你。\n\n"
      "对方留言\n──────────────────────────────\n请看一下\n──────────────────────────────\n\n"
      "对方自称的邮箱（未经验证，回复前请自行确认）：me@x.com\n\n"
      "报告编号  KV-20260314-3FA9C0\n"
      "生成时间  2026-03-14 21:05:09 +08:00\n"
      "探测节点  kr-01 首尔\n"
      "被测出口  203.0.113.7\n"
      "\n结论\n  端口 443 被单独限速\n  对照端口正常\n  · 443 ↓ 3.1 Mbps\n  · 8443 ↓ 48 Mbps\n  置信度 中\n"
      "\n方法学\n  顺序测试\n  单项 8000 ms · 4 并发流 · 采样粒度 100 ms\n  对照端口 8443\n"
      "\n在线核对（含原始逐秒数据）\n  https://k.example/r/3FA9C0\n"
      "\n附件\n  3FA9C0.html   报告全文，浏览器打开即可，可直接打印成 A4\n"
      "  3FA9C0.json   原始数据（schema korvane/v1），供自行核算\n"
      "\n——\n这封信由 korvane 代访问者发出，正文中的留言与邮箱均由对方填写，未经验证。\n"
      "korvane 只提供测量与记录，不对链路归属作法律认定。\n";
  EXPECT_EQ(mailBody(sample(), "https://k.example", "请看一下", "me@x.com"), want);
}

TEST(MailBody, OptionalPartsLeftOut) {
  report::Report r = sample();
  r.Method.ControlPorts.clear();
  r.Node = {};
  r.Egress.IP.clear();
  r.Verdict.Confidence.clear();
  const std::string body = mailBody(r, "https://k.example", "", "");
  EXPECT_NE(body.find("  无对照端口 —— 因此本报告不对任何端口是否被限速下判定\n"), std::string::npos);
  EXPECT_NE(body.find("  置信度 —\n"), std::string::npos);
  for (const char* absent : {"对方留言", "对方自称", "探测节点", "被测出口", "\n  对照端口 "}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(body.find(absent), std::string::npos);
  }
  EXPECT_TRUE(body.starts_with("有人从 https://k.example 把一份端口级链路检测报告转发给你。\n\n报告编号"));
}

TEST(LoginMail, Text) {
  EXPECT_EQ(loginMail("042917", "http://c.test"),
            "你的 korvane 登录验证码：\n\n    042917\n\n10 分钟内有效，只能使用一次。\n"
            "第一次用这个邮箱登录即完成注册；之后登录可以看到你发布过的全部测试报告，包括私有报告。\n\n"
            "如果这不是你本人的操作，忽略这封信即可 —— 没有这个验证码，任何人都登录不了。\n\n"
            "——\nkorvane · http://c.test\n");
}

}  // namespace
}  // namespace korvane::center
