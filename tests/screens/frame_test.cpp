// The dotted frame as the user sees it, cell by cell, and what it leaves
// behind: cursor, colours, and nothing of an earlier screen.
#include "screens/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

using testing::backgroundRow;
using testing::foregroundRow;
using testing::screenText;

const std::string kFullDots(79, '.');
const std::string kSpacedDots =
    ". . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . . .";
const std::string kBandEdge =
    ". .                                                                         . .";

struct FrameTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  // Whatever the previous screen left, in other colours, on every row.
  void SetUp() override {
    setColors(p, 14, 4);
    clearScreen(p);
    moveCursor(p, 25, 34, true);
    putText(p, "[Esc] = Einde");
    moveCursor(p, 12, 10, true);
    putText(p, "left over");
  }
  const Screen& screen() const { return p.console.screen; }
};

TEST_F(FrameTest, TheTopBandAloneOnACleanScreen) {
  drawFrameTop(p);
  std::string expected = kFullDots + "\n" + kSpacedDots + "\n" + kBandEdge + "\n" + kBandEdge +
                         "\n" + kSpacedDots + "\n" + kFullDots;
  expected += std::string(19, '\n');
  EXPECT_EQ(screenText(screen()), expected);
  EXPECT_EQ(cursorRow(p), 6);
  EXPECT_EQ(cursorColumn(p), 80);
  EXPECT_FALSE(screen().cursorVisible);
}

TEST_F(FrameTest, TheFramedScreenWithItsTitleLine) {
  drawFramedScreen(p);
  const std::string side =
      ".                                                                             .";
  std::string expected = kFullDots + "\n" + kSpacedDots + "\n" + kBandEdge + "\n" +
                         ". .   TOETSRAP                                   "
                         "Geschreven door het team   . .\n" +
                         kSpacedDots + "\n" + kFullDots + "\n";
  for (int row = 7; row <= 23; ++row) expected += side + "\n";
  expected += kFullDots + "\n";
  EXPECT_EQ(screenText(screen()), expected);
  EXPECT_EQ(cursorRow(p), 24);
  EXPECT_EQ(cursorColumn(p), 80);
  EXPECT_FALSE(screen().cursorVisible);
}

TEST_F(FrameTest, TheTitleLineStandsInColumnsSevenToSeventyThree) {
  drawFramedScreen(p);
  EXPECT_EQ(testing::bytesAt(screen(), 4, 7, 8), "TOETSRAP");
  EXPECT_EQ(testing::bytesAt(screen(), 4, 15, 35), std::string(35, ' '));
  EXPECT_EQ(testing::bytesAt(screen(), 4, 50, 24), std::string(kCreditLine));
}

// Every cell, the untouched column 80 and row 25 included, is 7 on 0.
TEST_F(FrameTest, EveryCellIsLightGreyOnBlack) {
  for (auto draw : {drawFrameTop, drawFramedScreen}) {
    draw(p);
    for (int row = 1; row <= kRows; ++row) {
      EXPECT_EQ(foregroundRow(screen(), row), std::string(80, '7')) << "row " << row;
      EXPECT_EQ(backgroundRow(screen(), row), std::string(80, '0')) << "row " << row;
    }
    EXPECT_EQ(p.console.attr, 0x07);
  }
}

// Over what SetUp left (other colours, text, a visible cursor) each drawing
// gives exactly what it gives on a fresh console.
TEST_F(FrameTest, NothingOfTheScreenBeforeRemains) {
  for (auto draw : {drawFrameTop, drawFramedScreen}) {
    VirtualMachine freshVm;
    Shell fresh{freshVm};
    draw(fresh);
    draw(p);
    EXPECT_EQ(screen().cells, fresh.console.screen.cells);
    EXPECT_EQ(screen().cursorVisible, fresh.console.screen.cursorVisible);
    EXPECT_EQ(p.console.attr, fresh.console.attr);
  }
}

}  // namespace
}  // namespace toetsrap
