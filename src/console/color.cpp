/*
 * Holds one process-wide palette of escape sequences and wraps text in them. Switching colour off
 * swaps in empty strings, so paint() needs no test of its own.
 */
#include "console/color.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::console {
namespace {

Palette onPalette() {
  // Positional: the order must match Palette's fields.
  return {"\x1b[0m",        "\x1b[1m",        "\x1b[2m",       "\x1b[38;5;36m",
          "\x1b[38;5;179m", "\x1b[38;5;204m", "\x1b[38;5;244m"};
}

Palette& palette() {
  static Palette p = onPalette();
  return p;
}

}  // namespace

const Palette& colors() { return palette(); }

void SetColorEnabled(bool on) { palette() = on ? onPalette() : Palette{}; }

std::string paint(const std::string& role, std::string_view text) {
  std::string out = role;
  out += text;
  out += colors().reset;
  return out;
}

bool isTTY() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool colorWanted(bool noColorFlag, const char* noColorEnv, bool tty) {
  // NO_COLOR=1 turns colour off; an empty value counts as unset.
  return !noColorFlag && (noColorEnv == nullptr || *noColorEnv == '\0') && tty;
}

}  // namespace korvane::console
