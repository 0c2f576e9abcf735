#pragma once
// Reachability class of a test: a text on the wire, so values this build does
// not know survive a decode and re-encode unchanged.

#include <string>
#include <string_view>

namespace korvane::records {

inline constexpr std::string_view kReachOK = "ok";
inline constexpr std::string_view kReachRefused = "refused";
inline constexpr std::string_view kReachTimeout = "timeout";
inline constexpr std::string_view kReachUnreachable = "unreachable";
inline constexpr std::string_view kReachReserved = "reserved";
inline constexpr std::string_view kReachError = "error";

class Reach {
 public:
  Reach() = default;
  // Implicit, so `result.Reach = kReachTimeout;` reads like the text it is.
  Reach(std::string_view text) : text_(text) {}
  Reach(const char* text) : text_(text) {}

  const std::string& Text() const { return text_; }
  // The user-facing explanation; unknown values explain as a failed probe.
  std::string_view Explain() const;
  // False only for "reserved": the port was not measured at all.
  bool Measured() const { return text_ != kReachReserved; }

  friend bool operator==(const Reach& a, const Reach& b) = default;
  friend bool operator==(const Reach& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace korvane::records
