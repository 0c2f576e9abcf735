/*
 * Maps the first command-line word to a function in a fixed table and turns its outcome into the
 * process exit code. Help and version words are answered directly; other words are looked up in
 * the table, whose two flags decide what surrounds the call. One flag starts an update hint before
 * the command and finishes it afterwards, the other lets a stop request replace the command's own
 * code. The stop token is passed down to the command and to the hint.
 */
#include "cmd/korvane/dispatch.h"

#include <cstdio>
#include <functional>
#include <string_view>

#include "base/format.h"
#include "base/quote.h"
#include "buildinfo/buildinfo.h"
#include "cmd/korvane/commands.h"
#include "cmd/korvane/common.h"
#include "cmd/korvane/update_hook.h"

namespace korvane::cli {
namespace {

struct Entry {
  std::string_view word;
  Command run;
  bool updateHint;  // these commands look for a newer release meanwhile
  bool measuring;   // a stop ends these as interrupted, however far they got
};

// A command can be reached only through a row here. The usage text is written by hand and does not
// follow from this table, so a new command needs both. nodes looks for updates but is not a
// measuring command, so it keeps its own exit code after a stop.
constexpr Entry kCommands[] = {
    {"quick", cmdQuick, true, true},     {"port", cmdPort, true, true},
    {"probe", cmdProbe, true, true},     {"proto", cmdProto, true, true},
    {"matrix", cmdMatrix, true, true},   {"nodes", cmdNodes, true, false},
    {"mtu", cmdMTU, true, true},         {"trace", cmdTrace, true, true},
    {"update", cmdUpdate, false, false}, {"login", cmdLogin, false, false},
    {"logout", cmdLogout, false, false}, {"whoami", cmdWhoami, false, false},
    {"publish", cmdPublish, false, false},
};

// Writes by length, so percent signs in the text are not taken as a format, and flushes at once so
// the text is out before anything that follows.
void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string usageText() {
  // The explicit std::string is needed because two C strings cannot be joined with +. The default
  // address shown is the compiled-in one, even when KORVANE_CENTER overrides it for the run.
  return std::string(
             "korvane — 端口级链路检测\n"
             "\n"
             "  korvane quick   --to <节点>                  常见端口体检 + 基线（对照端口由节点决定）\n"
             "  korvane port    <端口[;端口..]> --to <节点>   端口深测，多个用分号分隔（自动带对照）\n"
             "  korvane probe   <端口,端口...> --to <节点>   只看通不通，不跑流量\n"
             "  korvane proto   --to <节点>                  协议 × 端口 "
             "上行识别：分清按端口、按协议还是按匹配限速\n"
             "  korvane matrix  --ports a,b --nodes n1,n2    端口 × 节点 矩阵\n"
             "  korvane nodes   [--center URL]               列出可用节点\n"
             "  korvane publish [文件...]                    发送没发出去的报告（不给文件则发送全部）\n"
             "  korvane login   [--email 邮箱]               邮箱验证码登录（首次即注册）\n"
             "  korvane logout                               退出登录\n"
             "  korvane whoami                               查看当前登录的账户\n"
             "  korvane update  [--check]                    升级到最新版（先验发布签名，再替换自身）\n"
             "\n"
             "常用参数\n"
             "  --to        节点 ID（从中心解析）或直接给 host\n"
             "  --center    中心地址，默认 ") +
         compiledCenter() +
         "（或环境变量 KORVANE_CENTER）\n"
         "  --dur       单项时长，默认 8s\n"
         "  --streams   并发流数，默认 4\n"
         "  --rate-mbps 每项下行总限速，默认 50 Mbps（平摊到各条流；节点出流量计费）。上行不限速\n"
         "  --json      输出 korvane/v1 报告 JSON\n"
         "  --publish   把报告发布到中心，拿到可分享链接（登录后归到你的账户）\n"
         "  --min-mbps  低于该值时以退出码 1 结束（给 CI 用）\n"
         "  -4 / -6     只走 IPv4 / 只走 IPv6；默认用节点地址的地址族，两种都有时按系统解析的顺序（IPv6 "
         "优先）\n"
         "  --families  （port）同一组端口先走 IPv4 再走 IPv6，对比两个地址族\n";
}

int Dispatch(std::stop_token ctx, std::span<const std::string> args) {
  // This test must come first, since front() and subspan(1) below need at least one word. Running
  // with no word prints the same text as help but returns the usage code 5, not 0.
  if (args.empty()) {
    write(stdout, usageText());
    return kExitUsage;
  }
  // Runs ahead of the word tests, so it also happens for help, version and unknown words.
  cleanupUpdate();
  const std::string& word = args.front();
  if (word == "-h" || word == "help" || word == "--help") {
    write(stdout, usageText());
    return kExitOK;
  }
  if (word == "-v" || word == "version" || word == "--version") {
    write(stdout, buildinfo::Line("korvane") + "\n");
    return kExitOK;
  }
  for (const Entry& e : kCommands) {
    if (e.word != word) continue;
    // Started before the command so that it overlaps the run, and finished only after the command
    // has returned. Commands without the hint get an empty function, which has to be tested before
    // the call because calling an empty std::function throws.
    const std::function<void()> finishHint = e.updateHint ? startUpdateHint(ctx) : std::function<void()>{};
    // The command sees only the words after its own name. Its code is kept for the last step: a
    // trace that fails to resolve its node returns 3, but becomes 130 if the run was stopped.
    const int code = e.run(ctx, args.subspan(1));
    if (finishHint) finishHint();
    // However far a measuring command got (even resolving its node), a stop ends it as interrupted.
    return e.measuring && ctx.stop_requested() ? kExitInterrupted : code;
  }
  // The complaint goes to stderr and the usage to stdout, so a caller can separate them.
  write(stderr, base::Sprintf("未知子命令 %s\n\n", base::Quote(word).c_str()));
  write(stdout, usageText());
  return kExitUsage;
}

}  // namespace korvane::cli
