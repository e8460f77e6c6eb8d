// The title, the menu and the instructions through the real binary in tmux:
// the way a user walks through them, and what the terminal shows on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using ScreensTmux = ProgramInTmux;

const std::string kDots(79, '.');

std::string rule() {
  std::string out;
  for (int i = 0; i < 80; ++i) out += "═";
  return out;
}

// Column 80 of rows 24 and 25 blank, and row 1 still the top of the frame
// (a scroll would have moved it away).
void expectNoScrollAndBottomCornerFree(TmuxSession& s, const char* screen) {
  const std::vector<std::string> rows = s.rows();
  ASSERT_GE(rows.size(), 25u) << screen;
  EXPECT_EQ(rows[0], kDots) << screen;
  EXPECT_EQ(cellsOf(rows[23], 80, 1), " ") << screen;
  EXPECT_EQ(cellsOf(rows[24], 80, 1), " ") << screen;
}

// The marquee moves while the title waits, which also shows that keys from now
// on are read rather than discarded.
bool titleIsAnimating(TmuxSession& s) {
  if (!s.waitForText("Druk op de spatiebalk")) return false;
  const std::string first = s.row(21);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (s.row(21) != first) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ScreensTmux, TitleMenuInstructionsAndBackThenNineEnds) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(titleIsAnimating(s));
  for (int look = 0; look < 5; ++look) {
    expectNoScrollAndBottomCornerFree(s, "title");
    EXPECT_EQ(s.row(20), rule());
    EXPECT_EQ(s.row(22), rule());
    EXPECT_EQ(cellsOf(s.row(24), 30, 21), "Druk op de spatiebalk");
    EXPECT_EQ(cellsOf(s.row(25), 34, 13), "[Esc] = Einde");
    EXPECT_EQ(cellsOf(s.row(11), 2, 8), "████████");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }

  s.sendKeys({"Space"});
  ASSERT_TRUE(s.waitForText("Einde programma"));
  expectNoScrollAndBottomCornerFree(s, "menu");
  EXPECT_EQ(cellsOf(s.row(4), 7, 8), "TOETSRAP");
  EXPECT_EQ(cellsOf(s.row(11), 35, 9), "HOOFDMENU");
  EXPECT_EQ(cellsOf(s.row(14), 31, 17), "1. Start toetsrap");
  EXPECT_EQ(cellsOf(s.row(16), 31, 14), "2. Instrukties");
  EXPECT_EQ(cellsOf(s.row(18), 31, 18), "9. Einde programma");
  EXPECT_EQ(cellsOf(s.row(24), 33, 15), " Maak Uw keuze ");
  EXPECT_EQ(s.colorsAt(14, 31), std::make_pair(15, 0));
  EXPECT_EQ(s.colorsAt(14, 34), std::make_pair(7, 0));

  s.typeText("2");
  ASSERT_TRUE(s.waitForText("INSTRUKTIES"));
  expectNoScrollAndBottomCornerFree(s, "instructions");
  EXPECT_EQ(cellsOf(s.row(11), 4, 74),
            "Tik deze letters zo snel mogelijk over. Elke letter die U heeft ingetoetst");
  EXPECT_EQ(cellsOf(s.row(24), 32, 16), " Druk op ESCAPE ");
  EXPECT_EQ(s.colorsAt(10, 4), std::make_pair(15, 0));

  s.sendKeys({"Escape"});
  ASSERT_TRUE(s.waitForText("HOOFDMENU"));
  EXPECT_FALSE(s.waitForText("INSTRUKTIES", 100));
  expectNoScrollAndBottomCornerFree(s, "menu again");

  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

TEST_F(ScreensTmux, EscOnTheTitleEndsTheProgram) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(titleIsAnimating(s));
  s.sendKeys({"Escape"});
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

}  // namespace
}  // namespace toetsrap::testing
