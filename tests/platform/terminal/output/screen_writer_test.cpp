// The screen writer without a terminal: the bytes of a change on terminals
// described by literal capabilities, and random sequences of screens read
// back through a terminal model, which must show each screen as it is.
#include "platform/terminal/output/screen_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/screen_writer_replay.h"
#include "support/terminal_model.h"

namespace toetsrap {
namespace {

using testing::boxesWide;
using testing::everyGlyphWidthOne;

// cap: a pointer to one of the capability strings.
TerminalCapabilities without(TerminalCapabilities caps, auto cap) {
  caps.*cap = {};
  return caps;
}

// Clears the strings that switch the set on and off as well as its letters. With UTF-8 also off,
// only ASCII is left, so a corner and a line come out as "+-".
TerminalCapabilities withoutLineDrawing(TerminalCapabilities caps) {
  caps.smacs = caps.rmacs = {};
  setLineDrawing(caps, "");
  return caps;
}

TerminalCapabilities withUtf8(TerminalCapabilities caps, bool utf8) {
  caps.utf8 = utf8;
  return caps;
}

// With am but not xenl, a character in the last column wraps at once, which scrolls the screen
// when it is in the bottom row. With both, the wrap waits for the next character.
TerminalCapabilities withMargins(TerminalCapabilities caps, bool am, bool xenl) {
  caps.am = am;
  caps.xenl = xenl;
  return caps;
}

// An 8-bit locale whose charset has é (ISO 8859-1's 0xE9) and no box lines.
TerminalCapabilities withLatin1(TerminalCapabilities caps) {
  caps.utf8 = false;
  caps.localeGlyphs[0x82] = static_cast<char>(0xE9);
  return caps;
}

// Rows and columns count from 1, as in the terminal's own cursor addresses. Nothing wraps here, so
// the text must fit in the row.
void putText(Screen& s, int row, int column, const std::string& text, std::uint8_t attr = 0x07) {
  for (const char ch : text) s.at(row, column++) = Cell{static_cast<std::uint8_t>(ch), attr};
}

struct Size {
  int rows = kRows;
  int columns = kColumns;
};

struct WriterCase {
  const char* what;
  TerminalCapabilities caps;
  void (*change)(Screen&);
  std::string bytes;  // what the change costs once a blank screen is shown
  Size after{};       // the terminal's size for the change
  Size before{};
  // Tells whether the terminal draws a glyph one cell wide; boxesWide makes the writer avoid the
  // UTF-8 box glyphs.
  bool (*widthOne)(char32_t) = everyGlyphWidthOne;
};

void brightOnBlue(Screen& s) { s.at(5, 3) = Cell{'A', 0x1E}; }
void brightThenDark(Screen& s) {
  s.at(5, 3) = Cell{'A', 0x1E};
  s.at(5, 4) = Cell{'b', 0x17};
}
void reversedBrightHidden(Screen& s) {
  s.at(2, 1) = Cell{'a', 0x70};
  s.at(2, 2) = Cell{'b', 0x0F};
  s.at(2, 3) = Cell{'c', 0x00};
}
void cornerLineLetter(Screen& s) {
  s.at(3, 1).ch = 0xC9;  // double corner
  s.at(3, 2).ch = 0xCD;  // double line
  s.at(3, 3).ch = 'q';   // the letter the line-drawing set draws a line for
}
void brightCornerThenLine(Screen& s) {
  s.at(3, 1) = Cell{0xC9, 0x0F};
  s.at(3, 2) = Cell{0xCD, 0x07};
}
void twoLettersAndTheCursorBack(Screen& s) {
  s.at(5, 3).ch = 'a';
  s.at(5, 10).ch = 'b';
  s.cursorVisible = true;
  s.cursorRow = 5;
  s.cursorColumn = 2;
}
void accentLineBlock(Screen& s) {
  s.at(3, 1).ch = 0x82;  // é
  s.at(3, 2).ch = 0xCD;  // double line
  s.at(3, 3).ch = 0xDB;  // full block
}
void threeLettersAlongARow(Screen& s) { putText(s, 5, 3, "a    c b"); }
void lastTwoCells(Screen& s) { putText(s, kRows, kColumns - 1, "yz"); }
void nothing(Screen&) {}

TEST(ScreenWriter, BytesOfAChangeByTerminal) {
  using namespace testing;
  const TerminalCapabilities xterm = xterm256Capabilities();
  const std::vector<WriterCase> cases = {
      {"sixteen colours", xterm, brightOnBlue, "\x1b[5;3H\x1b[93m\x1b[44mA"},
      {"eight colours: bright as bold, which goes off with everything", xterm8Capabilities(),
       brightThenDark, "\x1b[5;3H\x1b[1m\x1b[33m\x1b[44mA\x1b(B\x1b[m\x1b[37m\x1b[44mb"},
      {"monochrome: light background reversed, bright bold, same colours blank",
       vt100Capabilities(), reversedBrightHidden, "\x1b[2;1H\x1b[7ma\x1b[m\x0f\x1b[1mb\x1b[m\x0f "},
      {"UTF-8: the glyphs themselves", xterm, cornerLineLetter, "\x1b[3;1H\u2554\u2550q"},
      {"the line-drawing set, on for the lines and off for the letter", withUtf8(xterm, false),
       cornerLineLetter, "\x1b[3;1H\x1b(0lq\x1b(Bq"},
      {"the line-drawing set shifted in, and again after everything went off",
       withUtf8(linuxCapabilities(), false), brightCornerThenLine,
       "\x1b[3;1H\x1b[1m\x0el\x1b[m\x0f\x1b[37m\x1b[40m\x0eq"},
      {"an 8-bit charset's own characters, then the line-drawing set, whose shade stands in "
       "for the block it lacks",
       withLatin1(xterm), accentLineBlock, "\x1b[3;1H\xE9\x1b(0qa"},
      {"a set with a block draws it", withLatin1(linuxCapabilities()), accentLineBlock,
       "\x1b[3;1H\xE9\x0eq0"},
      {"no line-drawing set: the nearest ASCII", withUtf8(withoutLineDrawing(xterm), false),
       cornerLineLetter, "\x1b[3;1H+-q"},
      {"boxes drawn wide in UTF-8: the line-drawing set",
       xterm,
       cornerLineLetter,
       "\x1b[3;1H\x1b(0lq\x1b(Bq",
       {},
       {},
       boxesWide},
      {"moves forward along a row", xterm, threeLettersAlongARow, "\x1b[5;3Ha\x1b[4Cc\x1b[1Cb"},
      {"to a column", xterm, twoLettersAndTheCursorBack,
       "\x1b[5;3Ha\x1b[6Cb\x1b[?12l\x1b[?25h\x1b[2G"},
      {"no column move", without(xterm, &TerminalCapabilities::hpa), twoLettersAndTheCursorBack,
       "\x1b[5;3Ha\x1b[6Cb\x1b[?12l\x1b[?25h\x1b[5;2H"},
      {"no column move nor forward move",
       without(without(xterm, &TerminalCapabilities::hpa), &TerminalCapabilities::cuf),
       twoLettersAndTheCursorBack, "\x1b[5;3Ha\x1b[5;10Hb\x1b[?12l\x1b[?25h\x1b[5;2H"},
      {"the last cell, with the pending wrap", xterm, lastTwoCells, "\x1b[25;79Hyz"},
      {"the last cell, which would scroll", withMargins(xterm, true, false), lastTwoCells,
       "\x1b[79Gy"},
      {"the last cell, without automatic margins", withMargins(xterm, false, false), lastTwoCells,
       "\x1b[25;79Hyz"},
      {"the screen's last cell, not the terminal's",
       withMargins(xterm, true, false),
       lastTwoCells,
       "\x1b[79Gyz",
       {26, 81},
       {26, 81}},
      {"too small",
       xterm,
       nothing,
       "\x1b(B\x1b[m\x1b[H\x1b[2J\x1b[10;28HVenster te klein: 80 x 24\x1b[11;30Hminstens 80 x 25 "
       "nodig\x1b[13;28HMaak het venster minstens\x1b[14;23H80 kolommen breed en 25 regels hoog.",
       {24, 80}},
      {"too small, and narrow: the short form, centred",
       xterm,
       nothing,
       "\x1b(B\x1b[m\x1b[H\x1b[2J\x1b[4;2HVenster te klein:\x1b[5;7H20 x 10\x1b[6;3Hminstens 80 x "
       "25",
       {10, 20}},
  };
  for (const WriterCase& c : cases) {
    ScreenWriter writer(c.caps, c.widthOne);
    writer.enter();
    Screen s;
    s.generation = 1;
    writer.present(s);
    writer.show(c.before.rows, c.before.columns);
    writer.bytes().clear();
    c.change(s);
    s.generation = 2;
    writer.present(s);
    if (c.after.rows != c.before.rows || c.after.columns != c.before.columns) writer.redrawAll();
    writer.show(c.after.rows, c.after.columns);
    EXPECT_EQ(writer.bytes(), c.bytes) << c.what;
  }
}

// The notice in full where it fits whole, else the first shorter form that
// does, short of the last column: the window's size is always there to read.
TEST(TooSmallNotice, TheFirstFormThatFitsWhole) {
  using Lines = std::vector<std::string>;
  const Lines full = {"Venster te klein: 37 x 5", "minstens 80 x 25 nodig", "",
                      "Maak het venster minstens", "80 kolommen breed en 25 regels hoog."};
  struct NoticeCase {
    int columns, rows;
    Lines lines;
  };
  const NoticeCase cases[] = {
      {37, 5, full},
      {36, 24, {"Venster te klein: 36 x 24", "minstens 80 x 25 nodig"}},
      {80, 2, {"Venster te klein: 80 x 2", "minstens 80 x 25 nodig"}},
      {20, 5, {"Venster te klein:", "20 x 5", "minstens 80 x 25"}},
      {18, 3, {"Venster te klein:", "18 x 3", "minstens 80 x 25"}},
      {17, 5, {"17 x 5"}},
      {80, 1, {"80 x 1"}},
  };
  for (const NoticeCase& c : cases)
    EXPECT_EQ(tooSmallNoticeLines(c.columns, c.rows), c.lines) << c.columns << " x " << c.rows;
}

// Random screens, changes, sizes and suspensions on every terminal above: the
// model always shows what the screen holds. A failure names its seed.
TEST(ScreenWriter, RandomScreensComeOutAsTheyAre) {
  // The fixed seed makes every run of the test try the same 400 streams.
  std::mt19937 random(20261224);
  for (int run = 0; run < 400; ++run) {
    // Each stream depends on its own seed alone, so a failing one can be rebuilt from the number
    // in the message without the runs before it.
    const auto seed = static_cast<std::uint32_t>(random());
    std::mt19937 bytes(seed);
    std::vector<std::uint8_t> stream(1500);
    for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(bytes());
    // An empty result means that the replay found no difference.
    EXPECT_EQ(testing::replayMismatch(stream.data(), stream.size()), "") << "seed " << seed;
  }
}

}  // namespace
}  // namespace toetsrap
