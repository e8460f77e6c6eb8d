// Typing tests through the real program in tmux: typed from the words read off
// the screen, and Esc back to the menu.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct TypingTmuxTest : ProgramInTmux {
  static std::string shownClock(TmuxSession& s) { return cellsOf(s.row(15), 60, 6); }
};

TEST_F(TypingTmuxTest, ATestTypedFromTheScreenCompletes) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.startTypingTest());
  const std::string text = s.testLetters();
  // In lower case, in three bursts, with the clock running between them.
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
  for (std::size_t from = 0; from < 300; from += 100) {
    s.typeText(lower.substr(from, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // The five-second pause keeps the finished screen: the last blank typed.
  bool finished = false;
  for (int attempt = 0; attempt < 100 && !finished; ++attempt) {
    finished = s.colorsAt(9, 76) == std::make_pair(15, 1);
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(cellsOf(s.row(15), 15, 12), "Fouten :   0");
  EXPECT_EQ(s.colorsAt(5, 5), std::make_pair(15, 1));
  EXPECT_EQ(s.colorsAt(9, 75), std::make_pair(15, 1));
  std::string shown;
  for (int row = 5; row <= 9; ++row)
    for (const char ch : cellsOf(s.row(row), 5, 72))
      if (ch != ' ') shown += ch;
  EXPECT_EQ(shown, text);
  EXPECT_NE(shownClock(s), "  0.00");
  // Then the best-times pass, here without a file.
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", 20000));
}

TEST_F(TypingTmuxTest, EscInTheMiddleReturnsToTheMenu) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.startTypingTest());
  s.typeText(s.testLetters().substr(0, 7));
  ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
  s.sendKeys({"Escape"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_FALSE(s.waitForText("HIGH-SCORES", 300));
}

}  // namespace
}  // namespace toetsrap::testing
