// The title screen on the virtual machine: the drawn screen, the marquee's
// path along row 21, the colour picks on the banner, the pace of its steps
// and the keys it answers, discards or acts on.
#include "screens/title_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "shell/random.h"
#include "support/refusals.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using testing::backgroundRow;
using testing::bytesAt;
using testing::foregroundRow;
using testing::screenText;

constexpr double kSeedSeconds = 43210.5;
constexpr int kBlock = 219;

enum class Outcome { Returned, Ended, StillRunning };

struct TitleTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  void SetUp() override {
    p.displaySegment = kColourSegment;
    seedRandom(p, kSeedSeconds);
  }
  // Runs the screen until it returns, ends the program, or virtual time
  // passes limitTicks.
  Outcome run(std::int64_t limitTicks) {
    vm.setTimeLimitTicks(limitTicks);
    const testing::RunOutcome outcome =
        testing::runOnVirtualMachine([this] { showTitleScreen(p); });
    switch (outcome.end) {
      case testing::RunEnd::returned:
        return Outcome::Returned;
      case testing::RunEnd::endedProgram:
        EXPECT_EQ(outcome.status, 0);
        return Outcome::Ended;
      case testing::RunEnd::timeLimit:
        return Outcome::StillRunning;
      case testing::RunEnd::waitingForKey:
        break;
    }
    ADD_FAILURE() << "the title screen waited for a key instead of animating";
    return Outcome::StillRunning;
  }
  // How many values nextRandom has given since the seed.
  int randomDraws() const {
    VirtualMachine otherVm;
    Shell other{otherVm};
    seedRandom(other, kSeedSeconds);
    for (int draws = 0; draws < 1000000; ++draws) {
      if (other.randomState == p.randomState) return draws;
      nextRandom(other);
    }
    return -1;
  }
  const Screen& screen() const { return p.console.screen; }
};

// Steps start every 2 ticks from tick 0; a limit of 2n - 1 ticks stops the
// screen in the wait of step n, after its marquee and before its picks.
std::int64_t limitAfterMarqueeOfStep(int step) { return 2 * step - 1; }

TEST_F(TitleTest, TheScreenAsFirstDrawn) {
  ASSERT_EQ(run(limitAfterMarqueeOfStep(1)), Outcome::StillRunning);
  const std::string dots(79, '.');
  const std::string spaced =
      ". . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . .";
  const std::string edge =
      ". .                                                                         . .";
  const std::string rule =
      "════════════════════════════════════════════════════════════════════════════════";
  const std::string expected =
      dots + "\n" + spaced + "\n" + edge + "\n" + edge + "\n" + spaced + "\n" + dots +
      "\n"
      "\n\n\n\n"
      " ████████  ████████  ████████  ████████  ████████  ████████  ████████  ████████\n"
      "    ██     ██    ██  ██           ██     ██        ██    ██  ██    ██  ██    ██\n"
      "    ██     ██    ██  ██           ██     ██        ██    ██  ██    ██  ██    ██\n"
      "    ██     ██    ██  ██████       ██     ████████  ████████  ████████  ████████\n"
      "    ██     ██    ██  ██           ██           ██  ██  ██    ██    ██  ██\n"
      "    ██     ██    ██  ██           ██           ██  ██   ██   ██    ██  ██\n"
      "    ██     ████████  ████████     ██     ████████  ██    ██  ██    ██  ██\n"
      "\n\n" +
      rule +
      "\n"
      "               Geschreven door het team                Geschreven door het team\n" +
      rule +
      "\n"
      "\n"
      "                             Druk op de spatiebalk\n"
      "                                 [Esc] = Einde";
  EXPECT_EQ(screenText(screen()), expected);
  EXPECT_FALSE(screen().cursorVisible);

  const std::string grey(80, '7');
  const std::string banner = "7" + std::string(78, 'f') + "7";
  const std::string white(80, 'f');
  const std::string marquee =
      std::string(14, '7') + std::string(26, 'f') + std::string(14, '7') + std::string(26, 'f');
  const std::string prompt = std::string(29, '7') + std::string(21, 'f') + std::string(30, '7');
  const std::vector<std::string> foreground = {
      grey, grey,   grey,    grey,   grey,   grey,   grey,   grey,   grey,
      grey, banner, banner,  banner, banner, banner, banner, banner, grey,
      grey, white,  marquee, white,  grey,   prompt, grey};
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_EQ(foregroundRow(screen(), row), foreground[row - 1]) << "row " << row;
    EXPECT_EQ(backgroundRow(screen(), row), std::string(80, '0')) << "row " << row;
  }
}

TEST_F(TitleTest, BannerGlyphsAreEightByEightWithTwoBlankColumnsBetween) {
  for (const std::string& row : titleBanner()) {
    ASSERT_EQ(row.size(), 78u);
    for (std::size_t column = 0; column < row.size(); ++column) {
      const bool gap = column % 10 >= 8;
      const auto ch = static_cast<unsigned char>(row[column]);
      EXPECT_TRUE(ch == ' ' || (ch == kBlock && !gap)) << "column " << column;
    }
  }
}

struct MarqueeCase {
  int steps;
  const char* row21;  // columns 1-80
};

void PrintTo(const MarqueeCase& c, std::ostream* os) { *os << c.steps << " steps"; }

class TitleMarquee : public TitleTest, public ::testing::WithParamInterface<MarqueeCase> {};

// The copies start at 15 and 55 and move one column per step; a copy at
// column 80 shows its first character there and the other 25 at 1-25.
TEST_P(TitleMarquee, CopiesStandWhereTheirColumnsSay) {
  ASSERT_EQ(run(limitAfterMarqueeOfStep(GetParam().steps)), Outcome::StillRunning);
  EXPECT_EQ(bytesAt(screen(), 21, 1, 80), GetParam().row21);
  // Reaching column 80 moves the cursor to row 22, which neither scrolls nor erases.
  EXPECT_EQ(bytesAt(screen(), 20, 1, 80), std::string(80, '\xCD'));
  EXPECT_EQ(bytesAt(screen(), 22, 1, 80), std::string(80, '\xCD'));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TitleMarquee,
    ::testing::Values(
        MarqueeCase{1,
                    "               Geschreven door het team                Geschreven door het "
                    "team "},
        MarqueeCase{2,
                    "                Geschreven door het team                Geschreven door het"
                    " team"},
        MarqueeCase{26,
                    "Geschreven door het team                Geschreven door het team         "
                    "       "},
        MarqueeCase{27,
                    " Geschreven door het team                Geschreven door het team        "
                    "       "},
        // The first copy at column 80 now, the second at 40.
        MarqueeCase{66,
                    "Geschreven door het team                Geschreven door het team         "
                    "       "},
        MarqueeCase{81,
                    "               Geschreven door het team                Geschreven door het "
                    "team "}),
    [](const auto& test) { return "Step" + std::to_string(test.param.steps); });

// The first step's ten picks, worked out from the same random values: each
// takes row, column and colour in that order and recolours only a block.
TEST_F(TitleTest, PicksTakeRowColumnAndColourInThatOrder) {
  VirtualMachine modelVm;
  Shell model{modelVm};
  seedRandom(model, kSeedSeconds);
  std::vector<std::string> expected;
  for (int row = 11; row <= 17; ++row) expected.push_back("7" + std::string(78, 'f') + "7");
  for (int pick = 0; pick < 10; ++pick) {
    const int row = 11 + static_cast<int>(std::floor(7 * nextRandom(model)));
    const int column = 1 + static_cast<int>(std::floor(80 * nextRandom(model)));
    const int colour = static_cast<int>(std::nearbyint(14 * nextRandom(model) + 1));
    const bool block = column >= 2 && column <= 79 &&
                       static_cast<unsigned char>(titleBanner()[row - 11][column - 2]) == kBlock;
    if (block) expected[row - 11][column - 1] = "0123456789abcdef"[colour];
  }
  ASSERT_EQ(run(limitAfterMarqueeOfStep(2)), Outcome::StillRunning);
  for (int row = 11; row <= 17; ++row)
    EXPECT_EQ(foregroundRow(screen(), row), expected[row - 11]) << "row " << row;
}

struct PaletteCase {
  const char* name;
  bool monochrome;
  double seedSeconds;
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class TitlePalette : public TitleTest, public ::testing::WithParamInterface<PaletteCase> {};

// After 2000 steps: the banner keeps its shape, blanks keep their colours,
// every other row is as drawn, and the blocks show exactly the allowed colours.
TEST_P(TitlePalette, PicksRecolourOnlyBlocksInTheAllowedColours) {
  ASSERT_EQ(run(limitAfterMarqueeOfStep(1)), Outcome::StillRunning);
  const Screen drawn = screen();

  VirtualMachine otherVm;
  otherVm.setMonochrome(GetParam().monochrome);
  Shell other{otherVm};
  other.displaySegment = GetParam().monochrome ? kMonochromeSegment : kColourSegment;
  seedRandom(other, GetParam().seedSeconds);
  otherVm.setTimeLimitTicks(limitAfterMarqueeOfStep(2000));
  EXPECT_THROW(showTitleScreen(other), VirtualTimeLimit);
  const Screen& s = other.console.screen;

  std::set<int> colours;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& now = s.at(row, column);
      const Cell& before = drawn.at(row, column);
      if (row == 21) continue;  // the marquee has moved on: checked below
      if (row < 11 || row > 17 || now.ch != kBlock) {
        EXPECT_EQ(now, before) << "row " << row << " column " << column;
        continue;
      }
      EXPECT_EQ(now.ch, before.ch);
      EXPECT_EQ(backgroundOf(now.attr), 0);
      colours.insert(foregroundOf(now.attr));
    }
  }
  // Every column has carried the marquee by now, always in bright white.
  EXPECT_EQ(foregroundRow(s, 21), std::string(80, 'f'));
  const std::set<int> allowed =
      GetParam().monochrome ? std::set<int>{2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15}
                            : std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(colours, allowed);
}

INSTANTIATE_TEST_SUITE_P(Displays, TitlePalette,
                         ::testing::Values(PaletteCase{"Colour", false, 0},
                                           PaletteCase{"ColourLateInTheDay", false, 86399.9},
                                           PaletteCase{"Monochrome", true, 0},
                                           PaletteCase{"MonochromeMidday", true, 43200.25}),
                         [](const auto& test) { return std::string(test.param.name); });

// A space read at the start of a step ends the screen after that step: the
// marquee has moved once more and the step's ten picks are made.
TEST_F(TitleTest, ASpaceEndsTheScreenAfterOneMoreStepAtTwoTicksEach) {
  vm.typeAt(20, " ");  // read by step 11, which starts at tick 20
  ASSERT_EQ(run(1000), Outcome::Returned);
  EXPECT_EQ(vm.nowTicks(), 22);
  EXPECT_EQ(bytesAt(screen(), 21, 25, 26), " Geschreven door het team ");
  EXPECT_EQ(randomDraws(), 11 * 30);
  EXPECT_EQ(p.console.attr, 0x07);
  EXPECT_EQ(bytesAt(screen(), 24, 30, 21), "Druk op de spatiebalk") << "the title stays on screen";
  EXPECT_TRUE(vm.recordedTones().empty());
}

// Esc is acted on before the step's marquee and picks: the screen is cleared
// in 7 on 0 at once and the program ends.
TEST_F(TitleTest, EscClearsTheScreenAndEndsTheProgramBeforeTheStep) {
  vm.typeAt(10, "\x1B");  // read by step 6
  ASSERT_EQ(run(1000), Outcome::Ended);
  EXPECT_EQ(vm.nowTicks(), 10);
  EXPECT_EQ(randomDraws(), 5 * 30);
  for (const Cell& cell : screen().cells) EXPECT_EQ(cell, (Cell{' ', 0x07}));
}

TEST_F(TitleTest, KeysTypedBeforeTheScreenAreDiscardedWithoutATone) {
  vm.type("ab\x1B 9");
  vm.typeKey(std::string("\0H", 2));
  EXPECT_EQ(run(40), Outcome::StillRunning);
  EXPECT_TRUE(vm.recordedTones().empty());
}

struct TitleKeysCase {
  const char* name;
  std::vector<std::string> keys;  // all typed at tick 10, read by step 6
  Outcome outcome;
  int tones;
  std::int64_t endTick;
};

void PrintTo(const TitleKeysCase& c, std::ostream* os) { *os << c.name; }

class TitleKeys : public TitleTest, public ::testing::WithParamInterface<TitleKeysCase> {};

// One error tone per stray key, back to back from tick 10; a space or Esc
// right behind them still counts in the same pass.
TEST_P(TitleKeys, StrayKeysToneOnceEach) {
  const TitleKeysCase& c = GetParam();
  for (const std::string& key : c.keys) vm.typeAt(10, key);
  ASSERT_EQ(run(40), c.outcome);
  EXPECT_EQ(vm.nowTicks(), c.endTick);
  const auto& tones = vm.recordedTones();
  ASSERT_TRUE(testing::onlyRefusals(tones, static_cast<std::size_t>(c.tones)));
  for (std::size_t i = 0; i < tones.size(); ++i)
    EXPECT_EQ(tones[i].start, Ticks{(10 + 2 * static_cast<std::int64_t>(i))});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TitleKeys,
    ::testing::Values(TitleKeysCase{"SpaceAlone", {" "}, Outcome::Returned, 0, 12},
                      TitleKeysCase{"EscAlone", {"\x1B"}, Outcome::Ended, 0, 10},
                      TitleKeysCase{
                          "LettersThenSpace", {"a", "b", "c", " "}, Outcome::Returned, 3, 12},
                      TitleKeysCase{"ExtendedKeysAndEnterThenSpace",
                                    {std::string("\0H", 2), std::string("\0;", 2), "\r", " "},
                                    Outcome::Returned,
                                    3,
                                    12},
                      TitleKeysCase{"DigitsThenEsc", {"1", "9", "\x1B"}, Outcome::Ended, 2, 10},
                      TitleKeysCase{"StrayKeyAlone", {"x"}, Outcome::StillRunning, 1, 40}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace toetsrap
