/*
 * Ranks verdict kinds and uses that rank to fold port verdicts into one: the worst port supplies
 * the kind, confidence and detail, while the evidence is rebuilt from the port titles.
 */
#include "verdict/summarize.h"

#include "base/format.h"

namespace korvane::verdict {
// Higher is worse. Kinds not listed, OK among them, rank 0.
int Severity(std::string_view kind) {
  if (kind == records::kKindPortBlocked) return 4;
  if (kind == records::kKindPortShaping) return 3;
  if (kind == records::kKindDegraded) return 2;
  if (kind == records::kKindInconclusive) return 1;
  return 0;
}

records::Verdict Summarize(std::span<const records::PortVerdict> verdicts, bool comparable) {
  if (verdicts.empty()) {
    records::Verdict v;
    v.Kind = records::kKindInconclusive;
    v.Confidence = records::kConfidenceLow;
    v.Title = "没有测到任何端口";
    v.Detail = "填写的端口都被节点保留，节点不测这些端口。";
    return v;
  }
  // A lone port keeps its verdict whole, evidence included, and comparable is not consulted.
  if (verdicts.size() == 1) return verdicts.front().Verdict;
  const records::PortVerdict* worst = &verdicts.front();
  int problems = 0;
  for (const records::PortVerdict& pv : verdicts) {
    // Strictly greater, so the first of equally bad ports is quoted.
    if (Severity(pv.Verdict.Kind) > Severity(worst->Verdict.Kind)) worst = &pv;
    // From degraded upwards; an inconclusive port is not counted as a problem.
    if (Severity(pv.Verdict.Kind) >= 2) ++problems;
  }
  records::Verdict v = worst->Verdict;
  v.Evidence.clear();
  for (const records::PortVerdict& pv : verdicts) {
    v.Evidence.push_back(base::Sprintf("%s：%s", pv.label().c_str(), pv.Verdict.Title.c_str()));
  }
  const int ports = static_cast<int>(verdicts.size());
  if (Severity(worst->Verdict.Kind) > 0) {
    v.Title = base::Sprintf("%d 个端口中，%d 有问题：%s", ports, problems, worst->Verdict.Title.c_str());
  } else if (comparable) {
    v.Title = base::Sprintf("%d 个端口均未见端口级差异", ports);
  } else {
    // Nothing looked wrong, but without enough comparison that is no proof, so an OK is lowered to
    // inconclusive.
    v.Kind = records::kKindInconclusive;
    v.Confidence = records::kConfidenceLow;
    v.Title = base::Sprintf("测了 %d 个端口，但能互相比较的不够，不下限速判定", ports);
  }
  return v;
}

std::optional<std::string> LossOrLimit(std::span<const records::Result> results) {
  for (const records::Result& r : results) {
    // The first upload with TCP figures speaks for the run; later ones are not read.
    if (r.Dir == "up" && r.TCP) return "丢包还是限速 → " + r.TCP->Note();
  }
  return std::nullopt;
}

}  // namespace korvane::verdict
