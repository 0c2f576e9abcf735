// login, logout and whoami: the stored login for one center.

#include <iostream>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "clientauth/api.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "console/color.h"
#include "console/console.h"

namespace korvane::cli {
namespace {

// Signs a user in to one center with a code sent by email, signs them out, or prints the account
// in use. Each command first runs its words through parseAuthFlags, which returns an exit code
// only when the command has to end there, and then works through clientauth. Login calls Start
// before Verify, with the same center and email for both. Failures after parsing are reported on
// the console and end in kExitUsage.
constexpr int kLoginAttempts = 3;

// Parses --center (and --email for login); the exit code on a parse error.
std::optional<int> parseAuthFlags(const std::string& name, std::span<const std::string> words,
                                  std::string& center, std::string* email) {
  base::FlagSet fs(name);
  fs.String("center", &center, defaultCenter(), "中心地址");
  if (email) fs.String("email", email, "", "邮箱（不给则交互输入）");
  // A request for help also arrives as an error, so it is told apart here and exits with kExitOK.
  if (auto r = fs.Parse(words); !r) return base::Is(r.error(), base::ErrHelp()) ? kExitOK : kExitUsage;
  return std::nullopt;
}

// One trimmed line from standard input; nothing at end of input.
std::optional<std::string> readLine(const std::string& prompt) {
  console::out().Print(prompt);
  std::string line;
  // An empty line still succeeds and gives an empty string, so callers can tell it from end of
  // input.
  if (!std::getline(std::cin, line)) return std::nullopt;
  return std::string(base::TrimSpace(line));
}

}  // namespace

int cmdLogin(std::stop_token ctx, std::span<const std::string> words) {
  std::string center, email;
  if (auto code = parseAuthFlags("login", words, center, &email)) return *code;
  const console::Palette& p = console::colors();
  // The stored login is only announced here, not removed.
  if (auto existing = clientauth::Load(center))
    console::out().Print(base::Sprintf("%s当前已登录 %s，重新登录会替换它。%s\n", p.dim.c_str(),
                                       existing->Email.c_str(), p.reset.c_str()));
  email = std::string(base::TrimSpace(email));
  // End of input and a blank answer both become an empty address, which the next check turns into
  // kExitUsage.
  if (email.empty()) email = readLine("邮箱: ").value_or("");
  if (email.empty()) {
    console::errf("需要邮箱");
    return kExitUsage;
  }
  if (auto r = clientauth::Start(ctx, center, email); !r) {
    console::errf("发送验证码失败: " + r.error().Message());
    return kExitUsage;
  }
  console::out().Print(
      base::Sprintf("验证码已发到 %s，10 分钟内有效（收不到请看垃圾邮件箱）。\n", email.c_str()));
  // A blank line uses up an attempt too: after two blank lines, one code can still be tried.
  for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
    const auto code = readLine("验证码: ");
    if (!code) {
      console::errf("已取消");
      break;
    }
    if (code->empty()) continue;
    auto creds = clientauth::Verify(ctx, center, email, *code, clientauth::Label("korvane CLI"));
    if (creds) {
      console::out().Print(
          base::Sprintf("%s 已登录 %s\n", console::paint(p.green, "✓").c_str(), creds->Email.c_str()));
      console::out().Print(base::Sprintf("%s之后带 --publish 的报告都会归到这个账户：%s/me%s\n",
                                         p.dim.c_str(), creds->Center.c_str(), p.reset.c_str()));
      return kExitOK;
    }
    console::errf(creds.error().Message());
    // Expired codes and too many tries: asking again cannot help.
    if (creds.error().Message().find("重新获取") != std::string::npos) break;
  }
  return kExitUsage;
}

int cmdLogout(std::stop_token ctx, std::span<const std::string> words) {
  std::string center;
  if (auto code = parseAuthFlags("logout", words, center, nullptr)) return *code;
  // Loaded before Logout so that the email can still be named afterwards. Logout is called even
  // when nothing was loaded.
  const auto existing = clientauth::Load(center);
  if (auto r = clientauth::Logout(ctx, center); !r) {
    console::errf("退出失败: " + r.error().Message());
    return kExitUsage;
  }
  console::out().Print(existing ? "已退出 " + existing->Email + "\n" : std::string("本来就没有登录。\n"));
  return kExitOK;
}

int cmdWhoami(std::stop_token ctx, std::span<const std::string> words) {
  std::string center;
  if (auto code = parseAuthFlags("whoami", words, center, nullptr)) return *code;
  const auto existing = clientauth::Load(center);
  if (!existing) {
    console::out().Print("未登录。用 korvane login 登录。\n");
    return kExitUsage;
  }
  // The email printed below is the one Me returns, while the center address comes from the stored
  // login.
  auto email = clientauth::Me(ctx, center);
  if (!email) {
    console::errf(email.error().Message());
    return kExitUsage;
  }
  const console::Palette& p = console::colors();
  console::out().Print(base::Sprintf("%s  %s@ %s%s\n", email->c_str(), p.dim.c_str(),
                                     existing->Center.c_str(), p.reset.c_str()));
  console::out().Print(
      base::Sprintf("%s我的报告：%s/me%s\n", p.dim.c_str(), existing->Center.c_str(), p.reset.c_str()));
  return kExitOK;
}

}  // namespace korvane::cli
