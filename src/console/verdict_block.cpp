/*
 * Lays out a verdict as a coloured title line, the wrapped explanation, the evidence and a closing
 * confidence line. The kind picks only the title's colour; the lines below it are grey.
 */
#include "console/verdict_block.h"

#include "console/color.h"
#include "console/console.h"
#include "console/text_width.h"

namespace korvane::console {
namespace {

// Counted in code points, not columns: a full line of CJK text is 128 columns wide, plus the
// indent.
constexpr size_t kDetailRunes = 64;
constexpr const char* kIndent = "        ";

// Returns a reference into the palette, not a copy. A kind not listed here is grey.
const std::string& kindColor(const std::string& kind) {
  const Palette& c = colors();
  if (kind == records::kKindOK) return c.green;
  if (kind == records::kKindDegraded) return c.amber;
  if (kind == records::kKindPortBlocked || kind == records::kKindPortShaping ||
      kind == records::kKindProtocolShaping) {
    return c.red;
  }
  return c.grey;
}

const char* confidenceWord(const std::string& confidence) {
  if (confidence == records::kConfidenceHigh) return "高";
  if (confidence == records::kConfidenceMedium) return "中";
  if (confidence == records::kConfidenceLow) return "低";
  return "—";
}

std::string greyLine(const std::string& text) { return kIndent + paint(colors().grey, text) + "\n"; }

}  // namespace

std::string verdictBlock(const records::Verdict& v) {
  const Palette& c = colors();
  // Colour and bold are written directly, so that both apply to the title word and one reset ends
  // them.
  std::string out = "  " + kindColor(v.Kind) + c.bold + "判定" + c.reset + "  " + v.Title + "\n";
  const auto runes = splitRunes(v.Detail);
  // Cutting between code points keeps multi-byte characters whole. A detail of 130 code points
  // gives lines of 64, 64 and 2; an empty one gives no line.
  for (size_t i = 0; i < runes.size(); i += kDetailRunes) {
    std::string piece;
    for (size_t k = i; k < std::min(i + kDetailRunes, runes.size()); ++k) piece += runes[k];
    out += greyLine(piece);
  }
  for (const std::string& line : v.Evidence) {
    out += kIndent + paint(c.grey, "·") + " " + paint(c.grey, line) + "\n";
  }
  out += greyLine(std::string("置信度 ") + confidenceWord(v.Confidence));
  return out;
}

void printVerdict(const records::Verdict& v) { out().Print(verdictBlock(v)); }

}  // namespace korvane::console
