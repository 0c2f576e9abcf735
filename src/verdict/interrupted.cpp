/*
 * Applies a stop request to a verdict: a note is appended when something was measured, otherwise a
 * fresh verdict replaces it and drops the earlier evidence.
 */
#include "verdict/interrupted.h"

namespace korvane::verdict {

void judgeInterrupted(std::stop_token ctx, records::Verdict& v, bool measuredAny, const char* title) {
  if (!ctx.stop_requested()) return;
  if (measuredAny) {
    v.Evidence.push_back("运行被中断：判定只依据中断前测完的各项，被打断的那一项已舍弃");
    return;
  }
  v = records::Verdict{};
  v.Kind = records::kKindInconclusive;
  v.Confidence = records::kConfidenceLow;
  v.Title = title;
  v.Detail = "运行被中断（Ctrl-C），被打断的那一项已舍弃；中断前测完的各项照常列出，但不足以下判定。";
}

}  // namespace korvane::verdict
