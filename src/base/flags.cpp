/*
 * Parses command-line options in the manner of Go's flag package. Each typed registration method
 * goes through Impl::define, which stores the default in the caller's variable and files a Flag
 * with a type-erased setter in `formal`. Parse copies the words into `args` and calls parseOne
 * until it reports the end of the options or an error; parseOne finds the flag, setValue writes
 * the variable, and the name is noted in `actual`. A parsing failure prints its message and the
 * usage before it is returned.
 */
#include "base/flags.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "base/duration.h"
#include "base/number.h"
#include "base/quote.h"

namespace korvane::base {
namespace {

// What a bad value is reported as: the cause's kind, not strconv's full text.
Error valueError(const Error& err) {
  static const Error kParse("parse error");
  // ParseDuration makes fresh errors without a cause, so even an overflowing duration is reported
  // as "parse error".
  return Is(err, ErrRange()) ? ErrRange() : kParse;
}

// What the usage shows for one type of option.
struct Kind {
  std::string_view typeName;   // empty for booleans
  std::string_view zeroValue;  // a default of this text is not shown
  bool isBool = false;
  bool isString = false;
};

constexpr Kind kString{"string", "", false, true};
constexpr Kind kBool{"", "false", true, false};
constexpr Kind kInt{"int", "0"};
constexpr Kind kUint{"uint", "0"};
constexpr Kind kFloat{"float", "0"};
constexpr Kind kDuration{"duration", "0s"};

using Setter = std::function<std::expected<void, Error>(std::string_view)>;

struct Flag {
  std::string name;
  std::string usage;
  std::string defValue;  // the default in its text form
  Kind kind;
  Setter set;
};

// Stores what `parse` reads from an option's text; a bad text leaves the target alone.
template <class T, class Parse>
Setter setter(T* target, Parse parse) {
  // Only the raw pointer is captured, so the caller's variable must live as long as options may be
  // parsed.
  return [target, parse](std::string_view text) -> std::expected<void, Error> {
    auto value = parse(text);
    if (!value) return std::unexpected(value.error());
    *target = static_cast<T>(*value);
    return {};
  };
}

// Cannot fail; it returns an expected only to fit `setter` like the other parsers.
std::expected<std::string, Error> parseString(std::string_view text) { return std::string(text); }

// Go's UnquoteUsage: a `quoted` word in the usage names the value.
std::pair<std::string, std::string> unquoteUsage(const Flag& flag) {
  const size_t open = flag.usage.find('`');
  if (open != std::string::npos) {
    const size_t close = flag.usage.find('`', open + 1);
    if (close != std::string::npos) {
      // "write to `file`" gives the name "file" and the text "write to file"; later backquotes
      // stay as they are.
      std::string name = flag.usage.substr(open + 1, close - open - 1);
      return {name, flag.usage.substr(0, open) + name + flag.usage.substr(close + 1)};
    }
  }
  // Without a closed pair the type name serves, which is empty for booleans, so they show no value
  // name.
  return {std::string(flag.kind.typeName), flag.usage};
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text: the replacement for a newline itself contains
  // one, and would otherwise be found again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

const Error& ErrHelp() {
  // A single static node, so callers can recognise the help request with Is.
  static const Error err("flag: help requested");
  return err;
}

struct FlagSet::Impl {
  std::string name;
  // std::less<> lets a string_view be looked up without building a string, and the map's order
  // makes PrintDefaults list options sorted by name.
  std::map<std::string, Flag, std::less<>> formal;
  // Names whose values were accepted; Parse adds to the set and does not clear it.
  std::set<std::string, std::less<>> actual;
  // All words while Parse runs, afterwards those it did not consume.
  std::vector<std::string> args;
  // Borrowed, not owned; null selects std::cerr.
  std::ostream* out = nullptr;
  std::function<void()> usage;

  std::ostream& output() const { return out != nullptr ? *out : std::cerr; }
  void add(Flag flag);
  template <class T, class Parse>
  void define(std::string_view flagName, T* target, T def, std::string defText, std::string usageText,
              const Kind& kind, Parse parse) {
    *target = std::move(def);
    // The target already holds its default here, so an absent option needs no work in Parse.
    add({std::string(flagName), std::move(usageText), std::move(defText), kind, setter(target, parse)});
  }
  // The FlagSet is passed in rather than stored, since a move hands the Impl to another FlagSet
  // and a stored pointer would go stale.
  void callUsage(const FlagSet& self) const;
  // Prints `message` and the usage and returns it as the error (Go's failf).
  Error fail(const FlagSet& self, const std::string& message) const;
  // One option off the front of `args`: true when one was taken, false at the end of the options.
  std::expected<bool, Error> parseOne(const FlagSet& self, size_t& pos);
  std::expected<void, Error> setValue(const FlagSet& self, Flag& flag, std::string_view value, bool hasValue,
                                      size_t& pos);
};

void FlagSet::Impl::add(Flag flag) {
  // parseOne strips leading dashes and cuts at "=", so a flag with such a name, or an empty one,
  // could not be matched.
  if (flag.name.empty() || flag.name[0] == '-' || flag.name.find('=') != std::string::npos) {
    output() << name << " flag " << Quote(flag.name) << " begins with - or contains =\n";
    std::abort();  // a programming error, as Go's panic
  }
  // emplace would silently keep the old entry and drop the new one.
  if (formal.contains(flag.name)) {
    output() << name << " flag redefined: " << flag.name << "\n";
    std::abort();
  }
  // The key is copied before the flag is moved, because the pair builds its first member first.
  formal.emplace(flag.name, std::move(flag));
}

void FlagSet::Impl::callUsage(const FlagSet& self) const {
  // A custom usage replaces both the heading and the list of defaults.
  if (usage) return usage();
  if (name.empty()) {
    output() << "Usage:\n";
  } else {
    output() << "Usage of " << name << ":\n";
  }
  self.PrintDefaults();
}

Error FlagSet::Impl::fail(const FlagSet& self, const std::string& message) const {
  output() << message << "\n";
  callUsage(self);
  return Error(message);
}

std::expected<bool, Error> FlagSet::Impl::parseOne(const FlagSet& self, size_t& pos) {
  if (pos >= args.size()) return false;
  // The views taken below point into this word, so `args` must not change until the option is
  // dealt with.
  const std::string& word = args[pos];
  // A lone "-" or a word without a dash ends the options; `pos` stays on it, so it remains a
  // positional.
  if (word.size() < 2 || word[0] != '-') return false;
  size_t minuses = 1;
  if (word[1] == '-') {
    minuses = 2;
    if (word.size() == 2) {  // "--" ends the options
      ++pos;
      return false;
    }
  }
  std::string_view flagName = std::string_view(word).substr(minuses);
  // Catches "---x", "-=x" and "--=x"; `pos` has not moved, so the word stays in `args`.
  if (flagName.empty() || flagName[0] == '-' || flagName[0] == '=')
    return std::unexpected(fail(self, "bad flag syntax: " + word));
  ++pos;
  std::string_view value;
  bool hasValue = false;
  // Only the first "=" splits: "-env=a=b" gives "env" and "a=b", while "-env=" gives an empty
  // value that still counts as given.
  if (const size_t eq = flagName.find('=', 1); eq != std::string_view::npos) {
    value = flagName.substr(eq + 1);
    flagName = flagName.substr(0, eq);
    hasValue = true;
  }
  auto it = formal.find(flagName);
  if (it == formal.end()) {
    // Special only when the program has not defined a flag of that name itself.
    if (flagName == "help" || flagName == "h") {
      callUsage(self);
      return std::unexpected(ErrHelp());
    }
    return std::unexpected(fail(self, "flag provided but not defined: -" + std::string(flagName)));
  }
  if (auto set = setValue(self, it->second, value, hasValue, pos); !set) return std::unexpected(set.error());
  // Reached only after the value was accepted; for a repeated option the last value stands.
  actual.insert(it->first);
  return true;
}

std::expected<void, Error> FlagSet::Impl::setValue(const FlagSet& self, Flag& flag, std::string_view value,
                                                   bool hasValue, size_t& pos) {
  if (flag.kind.isBool) {
    // A boolean never takes the next word: "-v false" is -v and a positional "false".
    if (auto r = flag.set(hasValue ? value : "true"); !r)
      return std::unexpected(fail(self, "invalid boolean value " + Quote(value) + " for -" + flag.name +
                                            ": " + valueError(r.error()).Message()));
    return {};
  }
  // The next word is taken whatever it looks like: "-n -5" gives n the text "-5", and even "--"
  // would be used as a value.
  if (!hasValue && pos < args.size()) {
    value = args[pos++];
    hasValue = true;
  }
  if (!hasValue) return std::unexpected(fail(self, "flag needs an argument: -" + flag.name));
  if (auto r = flag.set(value); !r)
    return std::unexpected(fail(self, "invalid value " + Quote(value) + " for flag -" + flag.name + ": " +
                                          valueError(r.error()).Message()));
  return {};
}

FlagSet::FlagSet(std::string name) : impl_(std::make_unique<Impl>()) { impl_->name = std::move(name); }
// Defaulted here, where Impl is complete, as the unique_ptr needs in order to delete it.
FlagSet::~FlagSet() = default;
// A moved-from FlagSet has no Impl, so it may only be destroyed or assigned to.
FlagSet::FlagSet(FlagSet&&) noexcept = default;
FlagSet& FlagSet::operator=(FlagSet&&) noexcept = default;

void FlagSet::String(std::string_view name, std::string* target, std::string def, std::string usage) {
  // Copied first, as the default is needed twice: for the target and for the usage text.
  std::string text = def;
  impl_->define(name, target, std::move(def), std::move(text), std::move(usage), kString, parseString);
}

void FlagSet::Bool(std::string_view name, bool* target, bool def, std::string usage) {
  impl_->define(name, target, def, def ? "true" : "false", std::move(usage), kBool, ParseBool);
}

void FlagSet::Int(std::string_view name, int* target, int def, std::string usage) {
  impl_->define(name, target, def, std::to_string(def), std::move(usage), kInt,
                [](std::string_view v) { return ParseInt(v, 0, 32); });
}

void FlagSet::Int64(std::string_view name, int64_t* target, int64_t def, std::string usage) {
  impl_->define(name, target, def, std::to_string(def), std::move(usage), kInt,
                [](std::string_view v) { return ParseInt(v, 0, 64); });
}

void FlagSet::Uint(std::string_view name, unsigned* target, unsigned def, std::string usage) {
  impl_->define(name, target, def, std::to_string(def), std::move(usage), kUint,
                [](std::string_view v) { return ParseUint(v, 0, 32); });
}

void FlagSet::Float64(std::string_view name, double* target, double def, std::string usage) {
  impl_->define(name, target, def, FormatFloat(def), std::move(usage), kFloat, ParseFloat);
}

void FlagSet::Duration(std::string_view name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                       std::string usage) {
  impl_->define(name, target, def, FormatDuration(def), std::move(usage), kDuration, ParseDuration);
}

std::expected<void, Error> FlagSet::Parse(std::span<const std::string> args) {
  impl_->args.assign(args.begin(), args.end());
  size_t pos = 0;
  std::expected<void, Error> result;
  for (;;) {
    auto taken = impl_->parseOne(*this, pos);
    if (!taken) result = std::unexpected(taken.error());
    if (!taken || !*taken) break;
  }
  // With a boolean v, the words "-v out.txt" leave pos at 1 and "out.txt" in `args`. This runs
  // after an error too, leaving the words from where parsing stopped.
  impl_->args.erase(impl_->args.begin(), impl_->args.begin() + static_cast<std::ptrdiff_t>(pos));
  return result;
}

// Refers to the live vector, which the next Parse overwrites.
const std::vector<std::string>& FlagSet::Args() const { return impl_->args; }

// Tells an option given with its default value from one not given.
bool FlagSet::IsSet(std::string_view name) const { return impl_->actual.contains(name); }

// The stream must outlive its use here; nullptr goes back to std::cerr.
void FlagSet::SetOutput(std::ostream* out) { impl_->out = out; }

std::ostream& FlagSet::Output() const { return impl_->output(); }

void FlagSet::SetUsage(std::function<void()> usage) { impl_->usage = std::move(usage); }

Error FlagSet::Fail(const std::string& message) const { return impl_->fail(*this, message); }

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : impl_->formal) {
    auto [valueName, usage] = unquoteUsage(flag);
    // For a one-letter name this is four characters, as in "  -v", the length tested below once
    // any value name is added.
    std::string line = "  -" + name;
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter boolean keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(usage, "\n", "\n    \t");
    // Compared as text, so an int default of 0 shows nothing and 8 shows "(default 8)".
    if (flag.defValue != flag.kind.zeroValue)
      line += " (default " + (flag.kind.isString ? Quote(flag.defValue) : flag.defValue) + ")";
    Output() << line << "\n";
  }
}

}  // namespace korvane::base
