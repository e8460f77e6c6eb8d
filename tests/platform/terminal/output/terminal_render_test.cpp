// Glyph and colour choices for the terminal: every byte shows as something
// printable, and every attribute gets its colours.
#include "platform/terminal/output/terminal_render.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

#include "platform/codec/cp437.h"
#include "platform/codec/key_decoder.h"

namespace toetsrap {
namespace {

bool allWidthOne(char32_t) { return true; }
bool noneWidthOne(char32_t) { return false; }

// No control byte may ever reach the terminal, whatever a cell holds.
TEST(TerminalRender, EveryByteShowsAsAPrintableGlyph) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    for (const bool utf8 : {true, false}) {
      const CellGlyph g = glyphFor(byte, utf8, utf8 ? allWidthOne : noneWidthOne);
      if (g.wide != 0) {
        EXPECT_TRUE(utf8);
        EXPECT_EQ(g.wide, cp437ToUnicode(byte));
        EXPECT_GE(g.wide, 0xA0u) << "byte " << b;
      } else if (g.lineDrawing == 0) {
        EXPECT_GE(g.ascii, 0x20) << "byte " << b;
        EXPECT_LT(g.ascii, 0x7F) << "byte " << b;
      }
    }
  }
}

// Each code the line editor takes above 127 can be typed on a UTF-8 terminal as
// its glyph, arrives as that one byte, and shows as the same glyph again.
TEST(TerminalRender, EveryUpperHalfCodeRoundTripsFromKeyToCell) {
  std::set<char32_t> glyphs;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t typed = cp437ToUnicode(byte);
    glyphs.insert(typed);
    KeyDecoder decoder(KeyDecoder::Encoding::Utf8);
    std::deque<std::string> keys;
    decoder.feed(utf8Encode(typed), 0, keys);
    decoder.expire(kEscapeTimeoutMs, keys);
    ASSERT_EQ(keys.size(), 1u) << "byte " << b;
    EXPECT_EQ(keys.front(), std::string(1, static_cast<char>(byte))) << "byte " << b;
    EXPECT_EQ(glyphFor(byte, true, allWidthOne).wide, typed) << "byte " << b;
  }
  EXPECT_EQ(glyphs.size(), 128u) << "two codes share a glyph, so one cannot be typed";
}

struct GlyphCase {
  std::uint8_t byte;
  bool utf8;
  bool widthOne;
  char32_t wide;
  char lineDrawing;
  char ascii;
};

TEST(TerminalRender, GlyphsByLocale) {
  const GlyphCase cases[] = {
      {0x01, true, true, 0x263A, 0, 'o'},  // the PC's smiling face, not Ctrl+A
      {0x82, true, true, 0x00E9, 0, 'e'},  // e acute
      {0x82, false, false, 0, 0, 'e'},     // nearest ASCII
      {0xC9, false, false, 0, 'l', '+'},   // double corner on the line-drawing set
      {0xBA, false, false, 0, 'x', '|'},   // double vertical
      {0xCD, true, false, 0, 'q', '-'},    // UTF-8, but a terminal that draws it wide
      {0xDB, false, false, 0, '0', '#'},   // full block
      {0x00, true, true, 0, 0, ' '},       // blank
      {0xFF, true, true, 0x00A0, 0, ' '},  // no-break space
      {0xFF, false, false, 0, 0, ' '},    {'A', true, true, 0, 0, 'A'},
  };
  for (const GlyphCase& c : cases) {
    const CellGlyph g = glyphFor(c.byte, c.utf8, c.widthOne ? allWidthOne : noneWidthOne);
    EXPECT_EQ(g.wide, c.wide) << "byte " << int(c.byte);
    EXPECT_EQ(g.lineDrawing, c.lineDrawing) << "byte " << int(c.byte);
    EXPECT_EQ(g.ascii, c.ascii) << "byte " << int(c.byte);
  }
}

TEST(TerminalRender, PcColoursOnTerminalColours) {
  // PC 1 blue, 4 red, 6 brown (ANSI yellow), 7 grey; 8-15 the bright ones.
  const std::pair<int, short> cases[] = {{0, 0}, {1, 4}, {2, 2},  {3, 6},   {4, 1},  {5, 5},
                                         {6, 3}, {7, 7}, {9, 12}, {14, 11}, {15, 15}};
  for (const auto& [pc, ansi] : cases) EXPECT_EQ(terminalColour(pc), ansi) << "PC " << pc;
}

TEST(TerminalRender, DepthByTerminalColours) {
  const std::pair<int, ColourDepth> cases[] = {{256, ColourDepth::Sixteen},
                                               {16, ColourDepth::Sixteen},
                                               {8, ColourDepth::Eight},
                                               {2, ColourDepth::None},
                                               {-1, ColourDepth::None}};
  for (const auto& [terminalColours, depth] : cases)
    EXPECT_EQ(chooseDepth(terminalColours), depth) << terminalColours;
}

// Bright foregrounds on an eight-colour terminal are bold versions of the dark ones.
TEST(TerminalRender, EveryAttributeGetsItsColours) {
  for (int attr = 0; attr < 128; ++attr) {
    const int fg = attr & 15, bg = attr >> 4;
    const CellColours sixteen = colours(ColourDepth::Sixteen, static_cast<std::uint8_t>(attr));
    EXPECT_EQ(sixteen, (CellColours{terminalColour(fg), terminalColour(bg)})) << attr;
    const CellColours eight = colours(ColourDepth::Eight, static_cast<std::uint8_t>(attr));
    EXPECT_EQ(eight, (CellColours{terminalColour(fg & 7), terminalColour(bg), fg >= 8})) << attr;
  }
}

TEST(TerminalRender, MonochromeUsesAttributes) {
  const ColourDepth mono = ColourDepth::None;
  const CellColours normal = colours(mono, 0x07);
  const CellColours reversed = colours(mono, 0x70);
  const CellColours bright = colours(mono, 0x0F);
  const CellColours hidden = colours(mono, 0x00);
  EXPECT_FALSE(normal.reverse || normal.bold || normal.invisible);
  EXPECT_TRUE(reversed.reverse);
  EXPECT_TRUE(bright.bold);
  EXPECT_TRUE(hidden.invisible);
}

}  // namespace
}  // namespace toetsrap
