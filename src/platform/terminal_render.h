// How one screen cell looks on a given terminal: the glyph (Unicode, the
// terminal's line-drawing set, or nearest ASCII) and the colour pair. Pure, so
// the choices are tested without a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/screen.h"

namespace toetsrap {

enum class ColourDepth { None, Eight, Sixteen };

struct CellGlyph {
  char32_t wide = 0;     // a Unicode glyph of width 1, when the terminal takes UTF-8
  char lineDrawing = 0;  // else a letter of the VT100 line-drawing set (ACS), if any
  char ascii = ' ';      // else this printable ASCII character
};

struct CellColours {
  short pair = 0;  // colour pair number
  bool bold = false;
  bool reverse = false;
  bool invisible = false;  // monochrome display, foreground equal to background
};

// The glyph for a code page 437 byte; utf8 tells whether the terminal's locale
// takes UTF-8 and widthOne whether a glyph occupies one column there.
CellGlyph glyphFor(std::uint8_t byte, bool utf8, bool (*widthOne)(char32_t));
// The nearest printable ASCII character to a code page 437 byte.
char asciiFor(std::uint8_t byte);
// The VT100 line-drawing letter for box lines, blocks and a few symbols; 0 when none.
char lineDrawingFor(std::uint8_t byte);

// The terminal's colour number (ANSI order) for a PC colour 0-15.
short terminalColour(int pcColour);
// How cell colours map onto the terminal's colour pairs.
struct Palette {
  ColourDepth depth = ColourDepth::None;
  bool usePairZero = false;  // only when the terminal has no pair to spare
};
Palette choosePalette(int terminalColours, int terminalPairs);

struct PairColours {
  short pair, foreground, background;  // terminal colour numbers
};
// Every pair the palette uses, to be defined once at start-up.
std::vector<PairColours> pairsToDefine(const Palette& palette);
CellColours colours(const Palette& palette, std::uint8_t attr);

}  // namespace toetsrap
