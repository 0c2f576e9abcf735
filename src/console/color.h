#pragma once
// The client's seven terminal colours. They are process-wide and emptied all
// together when colour is off, so a coloured fragment then prints bare.

#include <string>
#include <string_view>

namespace korvane::console {

struct Palette {
  std::string reset, bold, dim, green, amber, red, grey;
};

// The colours in force; read everywhere, changed only by setColor / SetColorEnabled.
const Palette& colors();

// Turns every sequence on (the start state) or off (all empty).
void SetColorEnabled(bool on);

// role + text + reset; the text alone when colour is off.
std::string paint(const std::string& role, std::string_view text);

// Standard output is a character device; a failing stat counts as no.
bool isTTY();

// Colour stays only without --no-color, with NO_COLOR empty or unset, and on a terminal.
bool colorWanted(bool noColorFlag, const char* noColorEnv, bool tty);

}  // namespace korvane::console
