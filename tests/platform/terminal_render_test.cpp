// Glyph and colour choices for the terminal: every byte shows as something
// printable, and every attribute lands on a pair with the right colours.
#include "platform/terminal_render.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/cp437.h"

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
      {0xFF, true, true, 0, 0, ' '},       // blank
      {'A', true, true, 0, 0, 'A'},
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

TEST(TerminalRender, PaletteByTerminal) {
  struct Case {
    int colours, pairs;
    ColourDepth depth;
    bool pairZero;
  };
  const Case cases[] = {{256, 65536, ColourDepth::Sixteen, false},
                        {16, 256, ColourDepth::Sixteen, false},
                        {16, 128, ColourDepth::Sixteen, true},
                        {16, 64, ColourDepth::Eight, true},  // the Linux console
                        {8, 64, ColourDepth::Eight, true},
                        {8, 32, ColourDepth::None, false},
                        {0, 0, ColourDepth::None, false}};
  for (const Case& c : cases) {
    const Palette p = choosePalette(c.colours, c.pairs);
    EXPECT_EQ(p.depth, c.depth) << c.colours << "/" << c.pairs;
    EXPECT_EQ(p.usePairZero, c.pairZero) << c.colours << "/" << c.pairs;
  }
}

// Every attribute lands on a defined pair that shows its colours; bright
// foregrounds on an eight-colour terminal are bold. Pair 0 (the terminal's
// default colours) is used only for grey on black, and only where pairs are short.
TEST(TerminalRender, EveryAttributeHasAPairWithItsColours) {
  for (const auto& [terminalColours, pairs] : {std::pair{256, 65536}, {16, 128}, {8, 64}}) {
    const Palette palette = choosePalette(terminalColours, pairs);
    std::map<short, PairColours> defined;
    for (const PairColours& p : pairsToDefine(palette)) {
      EXPECT_GT(p.pair, 0);
      EXPECT_LT(p.pair, pairs);
      EXPECT_TRUE(defined.emplace(p.pair, p).second) << "pair " << p.pair << " twice";
    }
    for (int attr = 0; attr < 128; ++attr) {
      const int fg = attr & 15, bg = attr >> 4;
      const CellColours c = colours(palette, static_cast<std::uint8_t>(attr));
      const bool eight = palette.depth == ColourDepth::Eight;
      EXPECT_EQ(c.bold, eight && fg >= 8) << attr;
      if (c.pair == 0) {
        EXPECT_TRUE(palette.usePairZero);
        EXPECT_EQ(fg & (eight ? 7 : 15), 7) << attr;
        EXPECT_EQ(bg, 0) << attr;
        continue;
      }
      ASSERT_TRUE(defined.count(c.pair)) << "attr " << attr;
      EXPECT_EQ(defined[c.pair].foreground, terminalColour(eight ? fg & 7 : fg)) << attr;
      EXPECT_EQ(defined[c.pair].background, terminalColour(bg)) << attr;
    }
  }
}

TEST(TerminalRender, MonochromeUsesAttributes) {
  const Palette mono = choosePalette(0, 0);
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
