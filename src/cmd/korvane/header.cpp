/*
 * Builds the opening lines shown above a measurement: version, node name, title and a rule.
 * headerText only assembles the string from the current palette, and header prints it, so the
 * colour choice must be made before either is called.
 */
#include "cmd/korvane/header.h"

#include "buildinfo/buildinfo.h"
#include "console/color.h"
#include "console/console.h"

namespace korvane::cli {

const std::string& version() {
  // Filled on the first call and kept for the process, which is why a reference can be returned.
  static const std::string v = buildinfo::Version();
  return v;
}

std::string displayName(const target& t) {
  std::string name = t.node.ID;
  if (!t.node.Name.empty()) name += " " + t.node.Name;
  return name.empty() ? t.dialHost : name;
}

std::string headerText(const std::string& title, const target& t) {
  const console::Palette& c = console::colors();
  std::string rule;
  // The rule character takes several bytes in UTF-8, so it is appended as a string 66 times; a
  // fill constructor repeats only a single char.
  for (int i = 0; i < 66; ++i) rule += "─";
  return "\n  " + c.bold + "korvane " + version() + c.reset + "  →  " + displayName(t) + "  " + c.dim +
         title + c.reset + "\n" + "  " + c.dim + rule + c.reset + "\n";
}

void header(const std::string& title, const target& t) { console::out().Print(headerText(title, t)); }

}  // namespace korvane::cli
