/*
 * Turns command-line words into the option values that the measuring commands share. A command
 * calls bind first, which ties the fields to a flag set, and then one of the parse functions,
 * which fills them; the overloads taking the options also run check on the result. A failed parse
 * travels as an exit code instead of a message, so callers just return it. setColor and perStream
 * read the fields afterwards and make sense only once parsing is done.
 */
#include "cmd/korvane/common.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/duration.h"
#include "base/format.h"
#include "base/quote.h"
#include "console/color.h"

namespace korvane::cli {
namespace {

constexpr int kExitSyntax = 2;

// Asking for help arrives as a parse error too, but it ends the command with 0.
int exitFor(const base::Error& err) { return base::Is(err, base::ErrHelp()) ? 0 : kExitSyntax; }

}  // namespace

const char* compiledCenter() { return KORVANE_DEFAULT_CENTER; }

std::string defaultCenter() {
  const char* env = std::getenv("KORVANE_CENTER");
  // A variable that is set but empty counts as unset. The returned string is a copy, so later
  // changes to the environment do not affect it.
  return env != nullptr && *env != '\0' ? env : compiledCenter();
}

// The flag set is given the addresses of this object's fields, so the object must stay in place
// and alive until parsing has finished.
void common::bind(base::FlagSet& fs) {
  using namespace std::chrono_literals;
  fs.String("to", &to, "", "节点 ID 或 host");
  fs.String("center", &center, defaultCenter(), "中心地址");
  fs.Duration("dur", &dur, 8s, "单项时长");
  fs.Int("streams", &streams, 4, "并发流数");
  fs.Bool("udp", &udp, false, "测 UDP 而不是 TCP");
  fs.Bool("json", &jsonOut, false, "输出报告 JSON");
  fs.Bool("publish", &publish, false, "发布报告到中心");
  fs.Float64("min-mbps", &minMbps, 0, "低于该值退出码为 1");
  fs.Bool("no-color", &noColor, false, "关闭颜色");
  fs.Int("rate-mbps", &rateMbps, 50,
         "每项下行测试的总限速（Mbps），会平摊到各条流；0 = 不限。上行不限速：进节点的流量不计费");
  fs.Int("rate-kbps", &rateKbps, 0, "每条流的限速（Kbps），非 0 时覆盖 --rate-mbps");
  fs.Bool("4", &only4, false, "只走 IPv4");
  fs.Bool("6", &only6, false, "只走 IPv6");
}

std::expected<void, base::Error> common::check() const {
  const auto bad = [](const char* flag, const std::string& value, const std::string& why) {
    return std::unexpected(base::Error(
        base::Sprintf("invalid value %s for flag -%s: %s", base::Quote(value).c_str(), flag, why.c_str())));
  };
  if (streams > kMaxStreams)
    return bad("streams", std::to_string(streams), base::Sprintf("节点每组测试最多 %d 条流", kMaxStreams));
  // Both ends are allowed: exactly 1s and exactly 1h pass.
  if (dur < kMinDur || dur > kMaxDur)
    return bad("dur", base::FormatDuration(dur), "单项时长须在 1s 到 1h 之间");
  if (only4 && only6) return bad("6", "true", "-4 和 -6 只能选一个");
  return {};
}

uint32_t common::perStream(std::string_view proto) const {
  // The per-stream rate wins over the total. Zero or a negative value falls through to
  // --rate-mbps, where zero or less means no cap.
  if (rateKbps >= 1) return static_cast<uint32_t>(rateKbps);
  if (rateMbps <= 0) return 0;
  // 64-bit so a huge --rate-mbps cannot wrap into a small (or zero = unlimited) cap.
  const int flows = proto == "udp" ? 1 : std::max(streams, 1);
  // The default 50 Mbps over 4 TCP streams gives 12500 Kbit/s each, while UDP gets the full 50000.
  // With 1 Mbps over 16 streams the quotient is 62, which the clamp below raises to 200, so a
  // small rate cannot round down to 0 and read as unlimited.
  const int64_t perStream = int64_t{rateMbps} * 1000 / flows;
  return static_cast<uint32_t>(std::clamp<int64_t>(perStream, 200, std::numeric_limits<uint32_t>::max()));
}

Words parseMixed(base::FlagSet& fs, std::span<const std::string> words) {
  std::vector<std::string> positional;
  std::vector<std::string> rest(words.begin(), words.end());
  // Each pass parses options up to the first other word, sets that word aside and parses what
  // follows it. For "443 --to n1 80" the first pass takes 443, the second reads --to and takes 80,
  // and the third finds nothing left. Every repeat drops at least one word, so the loop ends.
  while (true) {
    if (auto parsed = fs.Parse(rest); !parsed) return std::unexpected(exitFor(parsed.error()));
    const std::vector<std::string>& left = fs.Args();
    if (left.empty()) return positional;
    positional.push_back(left.front());
    rest.assign(left.begin() + 1, left.end());
  }
}

Words parseOnce(base::FlagSet& fs, std::span<const std::string> words) {
  if (auto parsed = fs.Parse(words); !parsed) return std::unexpected(exitFor(parsed.error()));
  return fs.Args();
}

namespace {

Words checked(const base::FlagSet& fs, const common& c, Words parsed) {
  // A failed parse or a help request passes straight through, so the limits are not checked on
  // half-read options.
  if (!parsed) return parsed;
  if (auto ok = c.check(); !ok) {
    fs.Fail(ok.error().Message());
    return std::unexpected(kExitSyntax);
  }
  return parsed;
}

}  // namespace

Words parseMixed(base::FlagSet& fs, const common& c, std::span<const std::string> words) {
  // The parse runs before the body of checked, and c is held by reference, so the limits are
  // tested on the values just read.
  return checked(fs, c, parseMixed(fs, words));
}

Words parseOnce(base::FlagSet& fs, const common& c, std::span<const std::string> words) {
  return checked(fs, c, parseOnce(fs, words));
}

void setColor(const common& c) {
  console::SetColorEnabled(console::colorWanted(c.noColor, std::getenv("NO_COLOR"), console::isTTY()));
}

}  // namespace korvane::cli
