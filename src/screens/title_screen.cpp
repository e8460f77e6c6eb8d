// The title screen: a block-letter banner whose blocks take random colours,
// a credit marquee scrolling between two rules, and the key loop that paces
// both at one step per 0.1 s.
#include "screens/title_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "screens/frame.h"
#include "shell/console.h"
#include "shell/keys.h"
#include "shell/random.h"
#include "sounds/sounds.h"

namespace toetsrap {

namespace {

// Paints the banner, rules and prompts once, then runs rounds of one key read, two marquee copies,
// a wait and some recolouring. The cell buffer is the only record of where the blocks stand:
// recolourBlocks reads cells back instead of asking the glyphs, so drawTitle has to run first. A
// space ends the rounds and returns to the caller, while Esc ends the program from inside them.
constexpr char kBlock = '\xDB';
// The same byte as kBlock, as the non-negative int that readScreenChar returns; a plain char may
// be signed and would then compare as negative.
constexpr int kBlockCode = 219;

constexpr int kBannerTopRow = 11;
constexpr int kMarqueeRow = 21;
constexpr int kMarqueeLength = 26;
constexpr double kStepSeconds = 0.1;
constexpr int kPicksPerStep = 10;

// One glyph per letter of TOETSRAP, 8 columns by 7 rows; '#' is a block.
using Glyph = std::array<std::string_view, 7>;
constexpr Glyph kT = {"########", "   ##   ", "   ##   ", "   ##   ",
                      "   ##   ", "   ##   ", "   ##   "};
constexpr Glyph kO = {"########", "##    ##", "##    ##", "##    ##",
                      "##    ##", "##    ##", "########"};
constexpr Glyph kE = {"########", "##      ", "##      ", "######  ",
                      "##      ", "##      ", "########"};
constexpr Glyph kS = {"########", "##      ", "##      ", "########",
                      "      ##", "      ##", "########"};
constexpr Glyph kR = {"########", "##    ##", "##    ##", "########",
                      "##  ##  ", "##   ## ", "##    ##"};
constexpr Glyph kA = {"########", "##    ##", "##    ##", "########",
                      "##    ##", "##    ##", "##    ##"};
constexpr Glyph kP = {"########", "##    ##", "##    ##", "########",
                      "##      ", "##      ", "##      "};

// The blanks bring the 24 characters to kMarqueeLength. As the text moves right one column per
// step, the leading blank wipes the letter left by the step before.
std::string marqueeText() { return " " + std::string(kCreditLine) + " "; }

// No key at all is not stray, so a round without typing passes silently.
bool isStrayKey(const std::string& key) {
  return !key.empty() && key != " " && key != keys::kEscape;
}

void drawTitle(Shell& p) {
  drawFrameTop(p);
  setColors(p, 15, 0);
  for (int row = 0; row < 7; ++row) {
    moveCursor(p, kBannerTopRow + row, 2, false);
    putText(p, titleBanner()[static_cast<std::size_t>(row)]);
  }
  setColors(p, 15, 0);
  // A rule fills its row and sends the cursor to the next one; rows 20 and 22 lie above row 24, so
  // nothing scrolls.
  const std::string rule(80, '\xCD');
  moveCursor(p, 20, 1, false);
  putText(p, rule);
  moveCursor(p, 22, 1, false);
  putText(p, rule);
  moveCursor(p, 24, 30, false);
  putText(p, "Druk op de spatiebalk");
  setColors(p, 7, 0);
  moveCursor(p, 25, 34, false);
  putText(p, "[Esc] = Einde");
  setColors(p, 15, 0);
}

// One copy of the marquee from its column; what passes column 80 comes back in
// at column 1.
void drawMarqueeCopy(Shell& p, const std::string& text, int column) {
  // From column 60, 21 characters fit and the other 5 go to columns 1-5. Without the split,
  // putText would move the whole text to the next row.
  const int fitting = std::min(81 - column, kMarqueeLength);
  moveCursor(p, kMarqueeRow, column, false);
  putText(p, std::string_view(text).substr(0, static_cast<std::size_t>(fitting)));
  if (fitting < kMarqueeLength) {
    moveCursor(p, kMarqueeRow, 1, false);
    putText(p, std::string_view(text).substr(static_cast<std::size_t>(fitting)));
  }
}

// Ten random cells of the banner rows; those that hold a block take the picked
// colour. Monochrome displays show 1, 8 and 9 too dark, so those become 7.
void recolourBlocks(Shell& p) {
  for (int pick = 0; pick < kPicksPerStep; ++pick) {
    const int row = kBannerTopRow + static_cast<int>(std::floor(7 * nextRandom(p)));
    const int column = 1 + static_cast<int>(std::floor(80 * nextRandom(p)));
    // Gives 1 to 15, for example 0.5 becomes 8. Black never comes up, so a block cannot vanish.
    int colour = static_cast<int>(std::rint(14 * nextRandom(p) + 1));
    if (p.displaySegment == kMonochromeSegment && (colour == 1 || colour == 8 || colour == 9))
      colour = 7;
    // Blank cells and the gaps between letters are skipped, but the pick has already used its
    // three random numbers.
    if (readScreenChar(p, row, column) != kBlockCode) continue;
    moveCursor(p, row, column, false);
    setColors(p, colour, 0);
    putText(p, std::string(1, kBlock));
    setColors(p, 15, 0);
  }
}

}  // namespace

const std::array<std::string, 7>& titleBanner() {
  static const std::array<std::string, 7> banner = [] {
    const Glyph* letters[] = {&kT, &kO, &kE, &kT, &kS, &kR, &kA, &kP};
    std::array<std::string, 7> rows;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const Glyph* glyph : letters) {
        // The gap goes before each glyph but the first: 8 glyphs of 8 columns and 7 gaps of 2 make
        // 78.
        if (!rows[row].empty()) rows[row] += "  ";
        for (const char ch : (*glyph)[row]) rows[row] += ch == '#' ? kBlock : ' ';
      }
    }
    return rows;
  }();
  return banner;
}

void showTitleScreen(Shell& p) {
  drawTitle(p);
  const std::string marquee = marqueeText();
  int firstColumn = 15;
  int secondColumn = 55;

  discardWaitingKeys(p);
  std::string key = readKey(p);
  while (key != " ") {
    key = readKey(p);
    if (isStrayKey(key)) {
      playErrorTone(p);
      // Answers each further stray key with its own tone and holds the animation meanwhile. The
      // key that ends this loop is still checked below, so Esc works after a run of wrong keys.
      while (isStrayKey(key)) {
        key = readKey(p);
        if (isStrayKey(key)) playErrorTone(p);
      }
    }
    if (key == keys::kEscape) {
      setColors(p, 7, 0);
      clearScreen(p);
      endProgram(p);
    }
    drawMarqueeCopy(p, marquee, firstColumn);
    drawMarqueeCopy(p, marquee, secondColumn);
    // Column 80 is followed by 1. Both copies move together and stay 40 columns apart around the
    // row, so texts of 26 never overlap.
    firstColumn = firstColumn % 80 + 1;
    secondColumn = secondColumn % 80 + 1;
    waitSeconds(p, kStepSeconds);
    recolourBlocks(p);
  }
  setColors(p, 7, 0);
}

}  // namespace toetsrap
