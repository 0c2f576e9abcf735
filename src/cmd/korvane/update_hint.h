#pragma once
// The once-a-day hint about a newer release, decided from the update-check
// file; pure, so the rules are tested without files or clocks.

#include <chrono>
#include <optional>
#include <string>

namespace korvane::cli {

inline constexpr auto kHintCheckEvery = std::chrono::hours(24);

enum class hintAction { none, announce, check };

struct hintPlan {
  hintAction action = hintAction::none;
  std::string version;  // what to announce
};

// What the update-check file showed: its age and trimmed text; nothing when
// it could not be examined.
struct hintFile {
  std::chrono::nanoseconds age{};
  std::string text;
};

// On a terminal and in a stamped build: a missing or day-old file asks the
// center; a younger one naming a version above ours is announced.
hintPlan planHint(bool tty, bool stamped, const std::optional<hintFile>& file, const std::string& ownVersion);

// "\n" + amber "有新版本 <v>，运行 korvane update 升级" + "\n".
std::string hintLine(const std::string& version);

}  // namespace korvane::cli
