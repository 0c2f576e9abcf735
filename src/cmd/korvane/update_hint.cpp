/*
 * Chooses between silence, announcing a known version and asking again, and words the
 * announcement.
 */
#include "cmd/korvane/update_hint.h"

#include "console/color.h"

namespace korvane::cli {

hintPlan planHint(bool tty, bool stamped, const std::optional<hintFile>& file,
                  const std::string& ownVersion) {
  if (!tty || !stamped) return {};
  // An age of exactly 24 hours already asks again.
  if (!file || file->age >= kHintCheckEvery) return {hintAction::check, ""};
  // Empty text records a check that found nothing.
  if (file->text.empty() || file->text <= ownVersion) return {};
  return {hintAction::announce, file->text};
}

std::string hintLine(const std::string& version) {
  return "\n" +
         console::paint(console::colors().amber, "有新版本 " + version + "，运行 korvane update 升级") + "\n";
}

}  // namespace korvane::cli
