// What a terminal can do, as the screen writer needs it. Plain data: terminfo
// fills it for the real terminal, a test writes it out as literal strings.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/terminal/output/terminal_render.h"

namespace toetsrap {

// Named by their terminfo names, padding removed; an empty string is one the
// terminal lacks. cup takes row and column, cuf a count, hpa a column, setaf
// and setab a colour, as tiparm expands them.
struct TerminalCapabilities {
  std::string cup, cuf, hpa, setaf, setab, sgr0, bold, rev, smacs, rmacs, enacs;
  std::string civis, cnorm, smcup, rmcup, clear, bel;
  std::string smkx, rmkx;  // keypad-transmit: the keys send what terminfo names
  bool am = false;         // writing the last column moves the cursor on
  bool xenl = false;       // ...only once the next character comes
  bool utf8 = false;       // the locale's characters are UTF-8
  ColourDepth depth = ColourDepth::None;
  // A VT100 line-drawing letter to the character that draws it; 0: none.
  std::array<char, 128> lineDrawing{};
  // Where the locale's charset is not UTF-8: the byte of that charset for each
  // code page 437 byte it has; 0: none (ASCII needs none).
  std::array<char, 256> localeGlyphs{};
};

// The line-drawing set from terminfo's acsc pairs; none without smacs and
// rmacs. Where the set has no solid block, its shade stands in for one.
void setLineDrawing(TerminalCapabilities& capabilities, std::string_view acsc);
// The depth from terminfo's colour count; none without setaf and setab.
void setColourCount(TerminalCapabilities& capabilities, int terminalColours);

}  // namespace toetsrap
