/*
 * Builds the plain text of two mails, a forwarded report and a login code, and cleans, shortens or
 * masks strings. Cuts are counted in runes, not bytes, so a multi-byte character is not split.
 * mailBody() inserts the note as given; stripping its line breaks and control characters is the
 * work of sanitizeNote().
 */
#include "center/mail_text.h"

#include "base/format.h"
#include "base/text.h"

namespace korvane::center {
namespace {

std::string rule() {
  std::string out;
  for (int i = 0; i < 30; ++i) out += "─";
  return out;
}

std::string confidenceCN(std::string_view c) {
  if (c == "low") return "低";
  if (c == "medium") return "中";
  if (c == "high") return "高";
  return "—";
}

// "2026-03-14 21:05:09 +08:00": the time in its own zone with the numeric offset.
std::string fullTime(const base::Time& t) {
  const int off = t.OffsetSeconds();
  // The sign is split off first so that division works on a positive number: -12600 gives 3 and
  // 30, printed as "-03:30".
  const int abs = off < 0 ? -off : off;
  return t.Format("%Y-%m-%d %H:%M:%S") +
         base::Sprintf(" %c%02d:%02d", off < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
}

}  // namespace

std::string sanitizeNote(std::string_view text) {
  text = base::TrimSpace(text);
  std::string out;
  size_t written = 0;
  // The limit counts runes kept, so dropped control characters do not use it up.
  while (!text.empty() && written < kNoteLimit) {
    const base::DecodedRune r = base::DecodeRune(text);
    const std::string_view raw = text.substr(0, r.width);
    text.remove_prefix(r.width);
    // Each break character becomes a space, so "\r\n" leaves two.
    if (r.rune == '\n' || r.rune == '\r') {
      out += ' ';
      ++written;
    } else if (r.rune < 0x20 || (r.rune >= 0x7f && r.rune <= 0x9f)) {
      continue;
    } else {
      out += raw;
      ++written;
    }
  }
  // Trimmed again, because the cut at the limit or a dropped control character can leave a space
  // at an end.
  return std::string(base::TrimSpace(out));
}

std::string cutRunes(std::string_view text, size_t n) {
  size_t pos = 0;
  // Stops at the end of the text, so a text of fewer than n runes comes back whole.
  for (size_t i = 0; i < n && pos < text.size(); ++i) pos += base::DecodeRune(text.substr(pos)).width;
  return std::string(text.substr(0, pos));
}

std::string firstLine(std::string_view text) {
  // Without a line break find_first_of gives npos and the whole text is kept. A line of 80 runes
  // stays as it is; 81 become 80 plus the ellipsis.
  text = text.substr(0, text.find_first_of("\r\n"));
  if (base::RuneCount(text) <= 80) return std::string(text);
  return cutRunes(text, 80) + "…";
}

// Optional parts (note, sender's address, node, egress, detail) are left out with their labels
// when empty.
std::string mailBody(const report::Report& r, const std::string& origin, const std::string& note,
                     const std::string& fromHint) {
  std::string b = base::Sprintf("有人从 %s 把一份端口级链路检测报告转发给你。\n\n", origin.c_str());
  if (!note.empty()) b += "对方留言\n" + rule() + "\n" + note + "\n" + rule() + "\n\n";
  if (!fromHint.empty())
    b += base::Sprintf("对方自称的邮箱（未经验证，回复前请自行确认）：%s\n\n", fromHint.c_str());
  b += "报告编号  " + r.ID + "\n";
  b += "生成时间  " + fullTime(r.CreatedAt) + "\n";
  if (!r.Node.ID.empty())
    b += "探测节点  " + r.Node.ID + (r.Node.Name.empty() ? "" : " " + r.Node.Name) + "\n";
  if (!r.Egress.IP.empty()) b += "被测出口  " + r.Egress.IP + "\n";
  b += "\n结论\n  " + r.Verdict.Title + "\n";
  if (!r.Verdict.Detail.empty()) b += "  " + r.Verdict.Detail + "\n";
  for (const std::string& e : r.Verdict.Evidence) b += "  · " + e + "\n";
  b += "  置信度 " + confidenceCN(r.Verdict.Confidence) + "\n";
  b += "\n方法学\n  " + r.Method.Timing + "\n";
  b += base::Sprintf("  单项 %lld ms · %d 并发流 · 采样粒度 %d ms\n",
                     static_cast<long long>(r.Method.DurationMs), r.Method.Streams, r.Method.BucketMs);
  if (!r.Method.ControlPorts.empty())
    b += "  对照端口 " + r.Method.ControlPorts + "\n";
  else
    b += "  无对照端口 —— 因此本报告不对任何端口是否被限速下判定\n";
  const std::string s = r.Short();
  b += "\n在线核对（含原始逐秒数据）\n  " + origin + "/r/" + s + "\n";
  b += "\n附件\n  " + s + ".html   报告全文，浏览器打开即可，可直接打印成 A4\n";
  b += "  " + s + ".json   原始数据（schema " + r.Schema + "），供自行核算\n";
  b += "\n——\n这封信由 korvane 代访问者发出，正文中的留言与邮箱均由对方填写，未经验证。\n";
  b += "korvane 只提供测量与记录，不对链路归属作法律认定。\n";
  return b;
}

std::string loginMail(const std::string& code, const std::string& origin) {
  return "你的 korvane 登录验证码：\n\n    " + code + "\n\n" +
         base::Sprintf("%d 分钟内有效，只能使用一次。\n", kCodeTTLMinutes) +
         "第一次用这个邮箱登录即完成注册；之后登录可以看到你发布过的全部测试报告，包括私有报告。\n\n"
         "如果这不是你本人的操作，忽略这封信即可 —— 没有这个验证码，任何人都登录不了。\n\n"
         "——\nkorvane · " +
         origin + "\n";
}

std::string maskEmail(std::string_view email) {
  const size_t at = email.rfind('@');
  if (at == std::string_view::npos || at == 0) return "***";
  const std::string_view local = email.substr(0, at);
  return cutRunes(local, base::RuneCount(local) < 3 ? 1 : 2) + "***" + std::string(email.substr(at));
}

}  // namespace korvane::center
