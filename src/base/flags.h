#pragma once
// Command-line options parsed the way the system's users know from Go tools:
// one or two leading hyphens, "--opt=value" or "--opt value", booleans take no
// word (but accept "--opt=false"), parsing stops at the first word that is not
// an option (or after "--"), and -h / -help / --help ask for the usage.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::base {

// Returned by Parse when the user asked for help; the usage has been printed.
const Error& ErrHelp();

class FlagSet {
 public:
  // `name` is the program or sub-command, shown as "Usage of <name>:".
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(FlagSet&&) noexcept;
  FlagSet& operator=(FlagSet&&) noexcept;

  // Each registers an option writing into *target, which is set to `def` now.
  void String(std::string_view name, std::string* target, std::string def, std::string usage);
  void Bool(std::string_view name, bool* target, bool def, std::string usage);
  void Int(std::string_view name, int* target, int def, std::string usage);
  void Int64(std::string_view name, int64_t* target, int64_t def, std::string usage);
  void Uint(std::string_view name, unsigned* target, unsigned def, std::string usage);
  void Float64(std::string_view name, double* target, double def, std::string usage);
  void Duration(std::string_view name, std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                std::string usage);

  // Parses the words after the program (or sub-command) name. On a bad option
  // it prints the complaint and the usage to the output and returns the error;
  // on -h it prints the usage and returns ErrHelp(). Exit codes are the caller's.
  std::expected<void, Error> Parse(std::span<const std::string> args);

  // The words left after the options.
  const std::vector<std::string>& Args() const;
  // Whether the option was given on the command line (not just defaulted).
  bool IsSet(std::string_view name) const;

  // Where complaints and usage go; standard error unless set.
  void SetOutput(std::ostream* out);
  std::ostream& Output() const;
  // Replaces the default usage printer ("Usage of <name>:" + PrintDefaults).
  void SetUsage(std::function<void()> usage);
  // A complaint found after parsing (a value out of range): prints `message`
  // and the usage as a bad option does, and returns it as the error.
  Error Fail(const std::string& message) const;
  // Every option, sorted by name, in Go's layout:
  //   "  -name type\n    \tusage (default value)\n"
  void PrintDefaults() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::base
