// Typing tests through the real program in tmux: typed from the words read off
// the screen, the clock against real time, and Esc back to the menu.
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

// The one-second event falls due every 18 ticks of 1/18.20648193359375 s.
constexpr double kClockSecondS = 18 / 18.20648193359375;

struct TypingTmuxTest : ::testing::Test {
  ScratchDirectory scratch;

  void SetUp() override {
#ifndef TOETSRAP_BINARY
    GTEST_SKIP() << "the terminal program is not built";
#else
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed here";
#endif
  }

  static std::string shownClock(TmuxSession& s) { return cellsOf(s.row(15), 60, 6); }
};

TEST_F(TypingTmuxTest, ATestTypedFromTheScreenCompletes) {
#ifdef TOETSRAP_BINARY
  TmuxSession s(TOETSRAP_BINARY, scratch.path().string());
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
#endif
}

// The clock's seconds follow one another about 0.989 s apart: eighteen ticks,
// not a full second.
TEST_F(TypingTmuxTest, TheClockAdvancesOncePer18Ticks) {
#ifdef TOETSRAP_BINARY
  TmuxSession s(TOETSRAP_BINARY, scratch.path().string());
  ASSERT_TRUE(s.startTypingTest());
  std::vector<std::pair<std::string, Clock::time_point>> changes;
  std::string last = shownClock(s);
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (changes.size() < 11 && Clock::now() < giveUp) {
    const std::string now = shownClock(s);
    if (now != last) changes.emplace_back(now, Clock::now());
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(changes.size(), 11u);
  for (std::size_t k = 1; k < changes.size(); ++k) {
    const int before = std::stoi(changes[k - 1].first.substr(4, 2));
    EXPECT_EQ(std::stoi(changes[k].first.substr(4, 2)), (before + 1) % 60)
        << changes[k - 1].first << " then " << changes[k].first;
  }
  const double tenSecondsS =
      std::chrono::duration<double>(changes.back().second - changes.front().second).count();
  EXPECT_NEAR(tenSecondsS, 10 * kClockSecondS, 0.08);
#endif
}

TEST_F(TypingTmuxTest, EscInTheMiddleReturnsToTheMenu) {
#ifdef TOETSRAP_BINARY
  TmuxSession s(TOETSRAP_BINARY, scratch.path().string());
  ASSERT_TRUE(s.startTypingTest());
  s.typeText(s.testLetters().substr(0, 7));
  ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
  s.sendKeys({"Escape"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_FALSE(s.waitForText("HIGH-SCORES", 300));
#endif
}

}  // namespace
}  // namespace toetsrap::testing
