// Glyph and colour choices of the terminal machine.
#include "platform/terminal/output/terminal_render.h"

#include <array>
#include <string_view>

#include "platform/codec/cp437.h"

namespace toetsrap {

namespace {

// Each table is indexed by the byte minus the first of its range: 0x03 reads entry 2, an H.
constexpr std::string_view kAsciiControls = "ooHDCS*oo0mfdd*><|!PS-|^v><L-^v";  // 0x01-0x1F
constexpr std::string_view kAsciiLatin =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>";                      // 0x80-0xAF
constexpr std::string_view kAsciiGreek = "aBGpSsutFOOd8fen=+><()/~o..vn2#";  // 0xE0-0xFE
// A character lost or added would shift all that follow it, so the lengths are pinned to the
// ranges asciiFor indexes by.
static_assert(kAsciiControls.size() == 0x1F && kAsciiLatin.size() == 0x30 &&
              kAsciiGreek.size() == 0x1F);

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
constexpr std::array<short, 8> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

char asciiFor(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte >= 0x01 && byte <= 0x1F) return kAsciiControls[byte - 0x01];
  if (byte == 0x7F) return '^';
  if (byte >= 0x80 && byte <= 0xAF) return kAsciiLatin[byte - 0x80];
  if (byte >= 0xE0 && byte <= 0xFE) return kAsciiGreek[byte - 0xE0];
  if (byte >= 0xB0 && byte <= 0xB2) return '#';  // shades
  if (byte >= 0xDB && byte <= 0xDF) return '#';  // blocks
  if (byte >= 0xB3 && byte <= 0xDA) {
    // Box lines: the glyph's shape decides.
    const char32_t g = cp437ToUnicode(byte);
    // Single and double lines come out alike; corners, tees and crossings all become a plus, so
    // 0xC9 (U+2554) gives +.
    if (g == 0x2502 || g == 0x2551) return '|';
    if (g == 0x2500 || g == 0x2550) return '-';
    return '+';
  }
  return ' ';  // 0x00 and 0xFF
}

// Single, double and mixed lines share a letter, because the VT100 set has only single ones:
// U+250C and U+2554 both give l. On 0, putCell writes the ASCII character instead.
char lineDrawingFor(std::uint8_t byte) {
  switch (cp437ToUnicode(byte)) {
    case 0x2500:
    case 0x2550:
      return 'q';
    case 0x2502:
    case 0x2551:
      return 'x';
    case 0x250C:
    case 0x2554:
    case 0x2552:
    case 0x2553:
      return 'l';
    case 0x2510:
    case 0x2557:
    case 0x2555:
    case 0x2556:
      return 'k';
    case 0x2514:
    case 0x255A:
    case 0x2558:
    case 0x2559:
      return 'm';
    case 0x2518:
    case 0x255D:
    case 0x255B:
    case 0x255C:
      return 'j';
    case 0x251C:
    case 0x2560:
    case 0x255E:
    case 0x255F:
      return 't';
    case 0x2524:
    case 0x2563:
    case 0x2561:
    case 0x2562:
      return 'u';
    case 0x252C:
    case 0x2566:
    case 0x2564:
    case 0x2565:
      return 'w';
    case 0x2534:
    case 0x2569:
    case 0x2567:
    case 0x2568:
      return 'v';
    case 0x253C:
    case 0x256C:
    case 0x256A:
    case 0x256B:
      return 'n';
    // Full and half blocks fall together here, as the three shades do below, so their differences
    // are lost.
    case 0x2588:
    case 0x2584:
    case 0x2580:
    case 0x258C:
    case 0x2590:
    case 0x25A0:
      return '0';
    case 0x2591:
    case 0x2592:
    case 0x2593:
      return 'a';
    case 0x00B0:
      return 'f';
    case 0x00B1:
      return 'g';
    case 0x2264:
      return 'y';
    case 0x2265:
      return 'z';
    case 0x03C0:
      return '{';
    case 0x00B7:
    case 0x2219:
      return '~';
    default:
      return 0;
  }
}

CellGlyph glyphFor(std::uint8_t byte, bool utf8, bool (*widthOne)(char32_t)) {
  CellGlyph g;
  // Filled in whatever follows: putCell falls back on it when the terminal has no character for
  // the line-drawing letter.
  g.ascii = asciiFor(byte);
  const char32_t u = cp437ToUnicode(byte);
  if (u < 0x80) return g;  // ASCII and the blanks
  // putCell counts one column for each glyph, so one of another width would put the rest of the
  // row out of place.
  if (utf8 && widthOne(u)) {
    g.wide = u;
    return g;
  }
  g.lineDrawing = lineDrawingFor(byte);
  return g;
}

short terminalColour(int pcColour) {
  // The low three bits are reordered and the bright bit is kept: PC colour 12 gives 1 + 8 = 9.
  return static_cast<short>(kAnsiOf[static_cast<std::size_t>(pcColour & 7)] + (pcColour & 8));
}

ColourDepth chooseDepth(int terminalColours) {
  // A count of 256 also gives Sixteen, and 8 to 15 give Eight; a negative count, as terminfo
  // reports for no colours, gives None.
  if (terminalColours >= 16) return ColourDepth::Sixteen;
  if (terminalColours >= 8) return ColourDepth::Eight;
  return ColourDepth::None;
}

// What a depth leaves alone keeps its default; in None both colours stay -1, for which setLook
// sends no colour.
CellColours colours(ColourDepth depth, std::uint8_t attr) {
  const int fg = foregroundOf(attr);
  const int bg = backgroundOf(attr);
  CellColours c;
  switch (depth) {
    case ColourDepth::Sixteen:
      c.foreground = terminalColour(fg);
      c.background = terminalColour(bg);
      break;
    case ColourDepth::Eight:
      // With eight colours brightness has to travel as bold: foreground 12 becomes colour 1 with
      // bold.
      c.foreground = terminalColour(fg & 7);
      c.background = terminalColour(bg);
      c.bold = fg >= 8;
      break;
    case ColourDepth::None:
      // The monochrome display: a light background shows reversed, bright is bold.
      c.reverse = bg != 0;
      c.bold = fg >= 8;
      // Reverse and bold cannot hide a character, so putCell writes a space for such a cell.
      c.invisible = fg == bg;
      break;
  }
  return c;
}

}  // namespace toetsrap
