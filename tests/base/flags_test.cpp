/*
 * Runs command lines through a FlagSet and compares the values written to the bound targets, the
 * words left over and the text printed. PortFlags binds one set of options to a fresh Values and
 * captures the output, so a case starts from the defaults and sees only its own effects. Options
 * must be registered before Parse, and registering already writes the defaults. The expected usage
 * comes from a second set with the same options, so the error tests need not repeat its layout.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The options of a measuring command, parsed into plain values.
struct Values {
  std::string to;
  std::chrono::nanoseconds dur{};
  int streams = 0;
  bool udp = false, json = false;
  double minMbps = 0;
  unsigned rateKbps = 0;
  int64_t bytes = 0;
  // Comparing whole records also catches an option that writes to a field it should not touch.
  bool operator==(const Values&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show both sides
// when a comparison of Values fails. Without it the failure would show raw bytes.
void PrintTo(const Values& v, std::ostream* os) {
  *os << "{to=" << v.to << " dur=" << v.dur.count() << " streams=" << v.streams << " udp=" << v.udp
      << " json=" << v.json << " min=" << v.minMbps << " kbps=" << v.rateKbps << " bytes=" << v.bytes << "}";
}

// Must agree with the defaults passed in bind: 8s and 4 here, zero or empty for the other fields.
// Changing one side alone breaks the parsing cases.
const Values kDefaults{.dur = 8s, .streams = 4};

// Each call passes the name, the target, the default and the usage text. The set keeps the
// target's address and writes through it during Parse, so v must live as long as fs is used.
void bind(FlagSet& fs, Values& v) {
  fs.String("to", &v.to, "", "节点 ID 或 host");
  fs.Duration("dur", &v.dur, 8s, "单项时长");
  fs.Int("streams", &v.streams, 4, "并发流数");
  fs.Bool("udp", &v.udp, false, "测 UDP 而不是 TCP");
  fs.Bool("json", &v.json, false, "输出报告 JSON");
  fs.Float64("min-mbps", &v.minMbps, 0, "低于该值退出码为 1");
  fs.Uint("rate-kbps", &v.rateKbps, 0, "每条流的限速");
  fs.Int64("bytes", &v.bytes, 0, "bytes");
}

// The "port" options, bound to fresh values, writing into a string.
struct PortFlags {
  Values v;
  FlagSet fs{"port"};
  std::ostringstream out;
  // The set now points into v and out of this very object, so a PortFlags is used where it was
  // built and not handed around.
  PortFlags() {
    bind(fs, v);
    fs.SetOutput(&out);
  }
};

// The usage text a fresh set of the same options prints.
std::string usageText() {
  PortFlags p;
  p.fs.PrintDefaults();
  // PrintDefaults prints only the option list, so the header that a failing Parse puts above it is
  // added here.
  return "Usage of port:\n" + p.out.str();
}

// Applies the change to a copy of the defaults, so a case names only the fields its command line
// is expected to alter.
Values with(auto change) {
  Values v = kDefaults;
  change(v);
  return v;
}

TEST(FlagSet, ParsesCommandLines) {
  struct Case {
    const char* name;
    Words args;
    Values want;
    // What Args must return. Parsing stops at the first word that is not an option, so "443 --to
    // x" leaves all three words. One "--" ends the options and is dropped, so "-- -- a" leaves
    // "--" and "a".
    Words rest;
  };
  // Only the first equals sign splits name from value, so "--to=a=b" stores "a=b". A boolean never
  // takes the following word: "--udp false" sets udp to true and leaves "false" as a positional
  // word. Integer prefixes choose the base: 0x10 is 16, 017 is 15 and 0b11 is 3.
  const Case cases[] = {
      {"nothing", {}, kDefaults, {}},
      {"single hyphen, separate value", {"-to", "kr-01"}, with([](Values& v) { v.to = "kr-01"; }), {}},
      {"double hyphen, equals", {"--to=kr-01"}, with([](Values& v) { v.to = "kr-01"; }), {}},
      {"empty value after equals", {"--to="}, kDefaults, {}},
      {"equals inside the value", {"--to=a=b"}, with([](Values& v) { v.to = "a=b"; }), {}},
      {"value that looks like an option", {"--to", "--udp"}, with([](Values& v) { v.to = "--udp"; }), {}},
      {"booleans", {"-udp", "--json"}, with([](Values& v) { v.udp = v.json = true; }), {}},
      {"boolean =false", {"--udp", "--udp=false"}, kDefaults, {}},
      {"boolean =1", {"--udp=1"}, with([](Values& v) { v.udp = true; }), {}},
      {"boolean =T", {"-json=T"}, with([](Values& v) { v.json = true; }), {}},
      {"boolean takes no word", {"--udp", "false"}, with([](Values& v) { v.udp = true; }), {"false"}},
      {"duration 500ms", {"--dur", "500ms"}, with([](Values& v) { v.dur = 500ms; }), {}},
      {"duration 1m30s", {"-dur=1m30s"}, with([](Values& v) { v.dur = 90s; }), {}},
      {"duration 1.5h", {"--dur=1.5h"}, with([](Values& v) { v.dur = 90min; }), {}},
      {"negative duration as value", {"--dur", "-2s"}, with([](Values& v) { v.dur = -2s; }), {}},
      {"plain zero duration", {"--dur", "0"}, with([](Values& v) { v.dur = 0s; }), {}},
      {"hex int", {"--streams", "0x10"}, with([](Values& v) { v.streams = 16; }), {}},
      {"octal and binary ints",
       {"--streams=017", "--rate-kbps=0b11"},
       with([](Values& v) { v.streams = 15, v.rateKbps = 3; }),
       {}},
      {"negative int", {"--streams=-3"}, with([](Values& v) { v.streams = -3; }), {}},
      {"int64", {"--bytes", "9223372036854775807"}, with([](Values& v) { v.bytes = INT64_MAX; }), {}},
      {"float", {"--min-mbps", "2.5"}, with([](Values& v) { v.minMbps = 2.5; }), {}},
      {"last one wins", {"--to", "a", "-to", "b"}, with([](Values& v) { v.to = "b"; }), {}},
      {"stops at first positional word", {"443", "--to", "x"}, kDefaults, {"443", "--to", "x"}},
      {"options then positional",
       {"--udp", "443;8443", "--json"},
       with([](Values& v) { v.udp = true; }),
       {"443;8443", "--json"}},
      {"double hyphen ends options",
       {"--to", "x", "--", "--udp"},
       with([](Values& v) { v.to = "x"; }),
       {"--udp"}},
      {"only the first double hyphen", {"--", "--", "a"}, kDefaults, {"--", "a"}},
      {"lone hyphen is positional", {"-", "--udp"}, kDefaults, {"-", "--udp"}},
      {"empty word is positional", {"", "--udp"}, kDefaults, {"", "--udp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortFlags p;
    auto r = p.fs.Parse(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(p.v, c.want);
    EXPECT_EQ(p.fs.Args(), c.rest);
    // A successful parse must print nothing.
    EXPECT_EQ(p.out.str(), "");
  }
}

TEST(FlagSet, ComplainsWithGoTextsThenUsage) {
  struct Case {
    Words args;
    std::string message;
  };
  // Messages show the name with one hyphen however it was typed, except for bad syntax, where the
  // word is quoted as given. A duration needs a unit, so "5" fails although a plain "0" is
  // accepted above. 4294967296 is 2^32, too big for an int, and counts as out of range, while "-1"
  // for an unsigned option is a parse error. Booleans have their own wording.
  const Case cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=3", "x"}, "flag provided but not defined: -nope"},
      {{"--to"}, "flag needs an argument: -to"},
      {{"--udp", "-dur"}, "flag needs an argument: -dur"},
      {{"--dur", "5"}, R"(invalid value "5" for flag -dur: parse error)"},
      {{"--dur=1d"}, R"(invalid value "1d" for flag -dur: parse error)"},
      {{"--streams", "x"}, R"(invalid value "x" for flag -streams: parse error)"},
      {{"--streams", "4294967296"}, R"(invalid value "4294967296" for flag -streams: value out of range)"},
      {{"--rate-kbps", "-1"}, R"(invalid value "-1" for flag -rate-kbps: parse error)"},
      {{"--min-mbps=1e400"}, R"(invalid value "1e400" for flag -min-mbps: value out of range)"},
      {{"--min-mbps", "fast"}, R"(invalid value "fast" for flag -min-mbps: parse error)"},
      {{"--udp=maybe"}, R"(invalid boolean value "maybe" for -udp: parse error)"},
      {{"--udp="}, R"(invalid boolean value "" for -udp: parse error)"},
      {{"---to", "x"}, "bad flag syntax: ---to"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    PortFlags p;
    auto r = p.fs.Parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
    // Is against ErrHelp is how a caller tells a request for help from a mistake, so a bad option
    // must never match it.
    EXPECT_FALSE(Is(r.error(), ErrHelp()));
    EXPECT_EQ(p.out.str(), c.message + "\n" + usageText());
  }
}

// A value that parses but is out of the command's range is complained about
// after parsing, the same way: the message, then the usage.
TEST(FlagSet, FailAfterParsingPrintsLikeABadValue) {
  PortFlags p;
  ASSERT_TRUE(p.fs.Parse(Words{"--streams", "20"}).has_value());
  // Parse accepts 20 because it is a valid int; the limit belongs to the command. Fail prints the
  // complaint and also returns it as an error.
  const Error err = p.fs.Fail(R"(invalid value "20" for flag -streams: too many)");
  EXPECT_EQ(err.Message(), R"(invalid value "20" for flag -streams: too many)");
  EXPECT_EQ(p.out.str(), err.Message() + "\n" + usageText());
}

TEST(FlagSet, BadValueLeavesTargetAlone) {
  PortFlags p;
  // 99999999999 does not fit an int, so parsing fails at the fourth word.
  ASSERT_FALSE(p.fs.Parse(Words{"--to", "a", "--streams", "99999999999", "--udp"}).has_value());
  EXPECT_EQ(p.v.to, "a");     // options before the bad one are taken
  EXPECT_EQ(p.v.streams, 4);  // the bad one keeps its value
  EXPECT_FALSE(p.v.udp);      // nothing after it is read
}

TEST(FlagSet, HelpPrintsUsageOnly) {
  // Either hyphen form asks for help, and so does "-help=1". In the last case parsing ends at -h,
  // so the undefined --nope is never reported.
  for (const Words& args : {Words{"-h"}, Words{"-help"}, Words{"--help"}, Words{"--h"}, Words{"-help=1"},
                            Words{"--udp", "-h", "--nope"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    PortFlags p;
    auto r = p.fs.Parse(args);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrHelp()));
    EXPECT_EQ(p.out.str(), usageText());
  }
}

// The built-in meaning of -h and -help applies only while no option has that name. Once defined,
// they set their targets and Parse succeeds.
TEST(FlagSet, DefinedHelpOptionsAreOrdinary) {
  bool h = false, help = false;
  FlagSet fs("x");
  fs.Bool("h", &h, false, "host mode");
  fs.Bool("help", &help, false, "more");
  std::ostringstream out;
  fs.SetOutput(&out);
  ASSERT_TRUE(fs.Parse(Words{"-h", "--help"}).has_value());
  EXPECT_TRUE(h);
  EXPECT_TRUE(help);
  EXPECT_EQ(out.str(), "");
}

TEST(FlagSet, CustomUsageReplacesTheDefault) {
  PortFlags p;
  p.fs.SetUsage([&p] { p.out << "custom\n"; });
  EXPECT_FALSE(p.fs.Parse(Words{"-h"}).has_value());
  EXPECT_FALSE(p.fs.Parse(Words{"--nope"}).has_value());
  // Help runs the usage function alone. The bad option prints its message first and then runs the
  // same function, which gives "custom" twice in total.
  EXPECT_EQ(p.out.str(), "custom\nflag provided but not defined: -nope\ncustom\n");
}

TEST(FlagSet, ParsingAgainContinuesTheSameSet) {
  // How a command lets positional words stand between options.
  PortFlags p;
  ASSERT_TRUE(p.fs.Parse(Words{"--udp", "443", "--to", "kr-01", "8443"}).has_value());
  // A copy, because the next Parse replaces what Args reports, and the span passed to it has to
  // view words that stay alive.
  const Words rest = p.fs.Args();
  ASSERT_EQ(rest, (Words{"443", "--to", "kr-01", "8443"}));
  // Skips "443", the positional word that stopped the first call. Without the skip the second call
  // would stop there again and never reach --to.
  ASSERT_TRUE(p.fs.Parse(std::span(rest).subspan(1)).has_value());
  EXPECT_EQ(p.fs.Args(), Words{"8443"});
  EXPECT_EQ(p.v.to, "kr-01");
  EXPECT_TRUE(p.v.udp);
  // What was set by the first call is still known after the second.
  EXPECT_TRUE(p.fs.IsSet("udp"));
  EXPECT_TRUE(p.fs.IsSet("to"));
}

TEST(FlagSet, IsSetOnlyForGivenOptions) {
  PortFlags p;
  ASSERT_TRUE(p.fs.Parse(Words{"--dur=8s", "--udp=false"}).has_value());
  EXPECT_TRUE(p.fs.IsSet("dur"));  // given, even though equal to the default
  EXPECT_TRUE(p.fs.IsSet("udp"));
  EXPECT_FALSE(p.fs.IsSet("to"));
  // A name that was never registered gives false instead of ending the program.
  EXPECT_FALSE(p.fs.IsSet("nope"));
}

TEST(FlagSet, RegisteringSetsDefaultsAndMovesKeepTargets) {
  Values v;
  // Registering must overwrite whatever the target held, so these two values have to vanish.
  v.to = "stale";
  v.streams = 99;
  FlagSet first("port");
  bind(first, v);
  EXPECT_EQ(v, kDefaults);
  // The targets live outside the set, so after the move the new set still writes to the same v.
  FlagSet moved = std::move(first);
  ASSERT_TRUE(moved.Parse(Words{"--streams", "2"}).has_value());
  EXPECT_EQ(v.streams, 2);
}

TEST(FlagSetDeathTest, RedefinitionIsAProgrammingError) {
  std::string a, b;
  FlagSet fs("x");
  fs.String("to", &a, "", "");
  // The dying call runs in a child process, so fs here still holds just the first "to" when the
  // next line uses it.
  EXPECT_DEATH(fs.String("to", &b, "", ""), "flag redefined: to");
  EXPECT_DEATH(fs.String("-to", &b, "", ""), "begins with -");
}

}  // namespace
}  // namespace korvane::base
