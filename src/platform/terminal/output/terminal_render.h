// How one screen cell looks on a given terminal: the glyph (Unicode, the
// terminal's line-drawing set, or nearest ASCII) and its colours. Pure, so
// the choices are tested without a terminal.
#pragma once

#include <cstdint>

#include "shell/screen.h"

namespace toetsrap {

enum class ColourDepth { None, Eight, Sixteen };

struct CellGlyph {
  char32_t wide = 0;     // a Unicode glyph of width 1, when the terminal takes UTF-8
  char lineDrawing = 0;  // else a letter of the VT100 line-drawing set (ACS), if any
  char ascii = ' ';      // else this printable ASCII character
};

struct CellColours {
  short foreground = -1;  // terminal colour numbers (ANSI order); -1: none set
  short background = -1;
  bool bold = false;
  bool reverse = false;
  bool invisible = false;  // monochrome display, foreground equal to background
  bool operator==(const CellColours&) const = default;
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
// The depth a terminal with this many colours gives (None: the monochrome display).
ColourDepth chooseDepth(int terminalColours);
CellColours colours(ColourDepth depth, std::uint8_t attr);

}  // namespace toetsrap
