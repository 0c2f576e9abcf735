#include "console/live_progress.h"

#include "base/format.h"
#include "console/color.h"

namespace korvane::console {

std::string liveText(const records::Progress& p) {
  return "  " + paint(colors().grey, base::Sprintf("测试中 %.1fs · %.1f Mbps · 已传 %.1f MB", p.TMs / 1000.0,
                                                   p.Mbps, p.TotalMB));
}

LiveProgress::LiveProgress(Console& console, bool enabled) : console_(console), enabled_(enabled) {}

LiveProgress::~LiveProgress() { Stop(); }

std::function<void(const records::Progress&)> LiveProgress::Callback() {
  if (!enabled_) return {};
  {
    std::lock_guard lock(state_->mu);
    state_->armed = true;
  }
  // The engine may report once more after the test returned: the shared state
  // outlives this object, and the armed flag silences late reports.
  return [state = state_, &console = console_](const records::Progress& p) {
    std::lock_guard lock(state->mu);
    if (state->armed) console.Status(liveText(p));
  };
}

void LiveProgress::Stop() {
  std::lock_guard lock(state_->mu);
  if (!state_->armed) return;
  state_->armed = false;
  console_.Settle();
}

}  // namespace korvane::console
