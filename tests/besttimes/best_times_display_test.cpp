// The best-times screen on the virtual machine: the table's columns, the name
// entry of the entry this pass admitted, and the closing prompt.
#include "besttimes/best_times_display.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "besttimes/result_ranking.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "shell/keys.h"
#include "support/refusals.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using namespace keys;

using testing::bytesAt;
using testing::colorsAt;
using testing::rowText;

// Runs the best-times screen against a virtual machine whose keys are scheduled in advance, then
// reads back the cells, colours, cursor and tones. The fixture fills a ten-rank table; a test
// alters entries, queues keys with typeLater and calls showBestTimes through finishes, which tells
// a return from a wait for a key. The rank passed in is that of the entry awaiting a name, with 0
// for none. Names are compared at the stored width of 15 characters, to which padded blank-fills
// or cuts them.
std::string padded(std::string name) {
  name.resize(15, ' ');
  return name;
}

TEST(BestTimeText, MinutesAndSecondsFillTheirColumns) {
  const struct {
    std::int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "  0:00"},
      {9, "  0:09"},
      {59, "  0:59"},
      {60, "  1:00"},
      {83, "  1:23"},
      {600, " 10:00"},
      {605, " 10:05"},
      {59999, "999:59"},
      // A foreign file's negative time keeps to the same six columns.
      {-5, " -0:05"},
      {-65, " -1:05"},
      {-5999, "-99:59"},
      {-6000, "-99:59"},
      {INT32_MIN, "-99:59"},
      // 1000 minutes and more overflow the template, as every number does.
      {60000, "%1000 :00"},
  };
  // A time is minutes * 60 + seconds: 605 gives 10 and 05. The sign takes a column from the
  // minutes, so -5999 is the lowest time shown exactly and anything below stays at -99:59, down to
  // INT32_MIN, whose negation does not fit in 32 bits.
  for (const auto& c : cases) EXPECT_EQ(formatBestTime(c.seconds), c.text) << c.seconds;
}

struct BestTimesScreenTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;

  void SetUp() override {
    const char* names[] = {"Anouk",  "Bram",   "Carlijn", "Daan", "Eline",
                           "Floris", "Guusje", "Hidde",   "Iris", "Joost"};
    const std::int32_t seconds[] = {0, 59, 83, 95, 120, 600, 605, 710, 899, 900};
    // The times rise with the rank, from Anouk at 0 to Joost at 900 seconds, and the names are
    // stored padded, as a load from the file gives them.
    for (int rank = 1; rank <= 10; ++rank)
      bestTimes.bestTimesTable[rank] = {padded(names[rank - 1]), seconds[rank - 1]};
  }
  // Keys typed once the screen waits, so that a discard of typed-ahead keys leaves them.
  void typeLater(const std::vector<std::string>& keys, std::int64_t delayTicks = 1) {
    // All keys get the same due time, so they count on the machine handing them over in the order
    // given.
    for (const std::string& key : keys) vm.typeAt(vm.nowTicks() + delayTicks, key);
  }
  // Runs op; false when it was still waiting for a key at the end.
  static bool finishes(const std::function<void()>& op) {
    return testing::runOnVirtualMachine(op).end == testing::RunEnd::returned;
  }
  const Screen& screen() const { return p.console.screen; }
  // Columns 25-55 of a rank's row.
  std::string line(int rank) const { return bytesAt(screen(), rank + 10, 25, 31); }
  // Rebuilds the 31 expected columns: rank right-aligned in 25-26, a dot and two blanks, the name
  // in 30-44, five blanks, the time in 50-55. Rank 10 fills both rank columns, so it gets no
  // leading blank.
  static std::string tableLine(int rank, const std::string& name, const std::string& time) {
    return (rank < 10 ? " " : "") + std::to_string(rank) + ".  " + padded(name) + "     " + time;
  }
};

TEST_F(BestTimesScreenTest, TheTableShowsRanksNamesAndTimesInTheirColumns) {
  bestTimes.bestTimesTable[6].seconds = -65;
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 0); }));
  EXPECT_EQ(bytesAt(screen(), 9, 35, 12), "BESTE TIJDEN");
  const char* times[] = {"  0:00", "  0:59", "  1:23", "  1:35", "  2:00",
                         " -1:05", " 10:05", " 11:50", " 14:59", " 15:00"};
  for (int rank = 1; rank <= 10; ++rank) {
    EXPECT_EQ(line(rank), tableLine(rank, bestTimes.bestTimesTable[rank].name, times[rank - 1]));
    // Both rank columns, the dot, and the first and last columns of the name and the time stand in
    // for the whole row.
    for (int column : {25, 26, 27, 30, 44, 50, 55})
      EXPECT_EQ(colorsAt(screen(), rank + 10, column), "15 on 0") << rank << "," << column;
  }
  EXPECT_EQ(rowText(screen(), 24).find("Voer"), std::string::npos);
  EXPECT_EQ(rowText(screen(), 24).find("Druk"), std::string::npos);
  EXPECT_FALSE(screen().cursorVisible);
}

TEST_F(BestTimesScreenTest, NamesShowEveryByteAsOneCell) {
  // The length is given because the seventh byte is zero and would otherwise end the string. Bell,
  // backspace, line feed, return and escape are among the fifteen: each must land in a cell
  // instead of acting on the cursor.
  const std::string odd("\x01\x07\x08\x0a\x0d\x1b\x00\x7f\x80\x82\xb0\xdb\xe9\xfe\xff", 15);
  bestTimes.bestTimesTable[2].name = odd;
  bestTimes.bestTimesTable[3].name = std::string(15, '\0');
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 0); }));
  EXPECT_EQ(bytesAt(screen(), 12, 30, 15), odd);
  EXPECT_EQ(bytesAt(screen(), 13, 30, 15), std::string(15, '\0'));
  EXPECT_EQ(line(2), tableLine(2, odd, "  0:59"));
  EXPECT_EQ(line(4), tableLine(4, "Daan", "  1:35"));
}

TEST_F(BestTimesScreenTest, TheNewEntryIsShownWithoutANameAndTakesTheTypedName) {
  bestTimes.bestTimesTable[4] = {std::string(newEntryMarker), 95};
  // Left steps back onto the final a and A replaces it there, so the result is WilmA and not
  // WilmAa.
  typeLater({"W", "i", "l", "m", "a", kLeft, "A", kEnter});
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 4); }));
  EXPECT_EQ(line(4), tableLine(4, "WilmA", "  1:35"));
  for (int column = 30; column < 35; ++column) EXPECT_EQ(colorsAt(screen(), 14, column), "15 on 0");
  EXPECT_EQ(bestTimes.bestTimesTable[4].name, "WilmA");
  // Once the name is accepted, nineteen dots in grey cover the 17-column prompt and two columns
  // beyond it.
  EXPECT_EQ(bytesAt(screen(), 24, 33, 19), std::string(19, '.'));
  for (int column = 33; column <= 51; ++column)
    EXPECT_EQ(colorsAt(screen(), 24, column), "7 on 0") << column;
  EXPECT_EQ(p.abandonFlag, 0);
}

TEST_F(BestTimesScreenTest, TheNamePromptStandsWhileTheFieldWaitsAtColumn30) {
  bestTimes.bestTimesTable[4] = {std::string(newEntryMarker), 95};
  ASSERT_FALSE(finishes([&] { showBestTimes(p, bestTimes, 4); }));
  EXPECT_EQ(line(4), tableLine(4, "", "  1:35"));
  EXPECT_EQ(bytesAt(screen(), 24, 33, 17), " Voer uw naam in ");
  for (int column = 33; column <= 49; ++column)
    EXPECT_EQ(colorsAt(screen(), 24, column), "15 on 0") << column;
  EXPECT_EQ(screen().cursorRow, 14);
  EXPECT_EQ(screen().cursorColumn, 30);
  EXPECT_TRUE(screen().cursorVisible);
}

TEST_F(BestTimesScreenTest, AnEmptyNameIsAcceptedAndLeavesTheColumnBlank) {
  bestTimes.bestTimesTable[10] = {std::string(newEntryMarker), 900};
  typeLater({kEnter});
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 10); }));
  // The table holds an empty string here, not 15 blanks; the padding is added when the record is
  // encoded for the file.
  EXPECT_EQ(bestTimes.bestTimesTable[10].name, "");
  EXPECT_EQ(line(10), tableLine(10, "", " 15:00"));
}

TEST_F(BestTimesScreenTest, EscLeavesThePromptAndTheMarkerName) {
  bestTimes.bestTimesTable[4] = {std::string(newEntryMarker), 95};
  typeLater({"X", kEscape});
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 4); }));
  EXPECT_EQ(p.abandonFlag, 1);
  EXPECT_EQ(bestTimes.bestTimesTable[4].name, newEntryMarker);
  EXPECT_EQ(bytesAt(screen(), 24, 33, 17), " Voer uw naam in ");
}

TEST_F(BestTimesScreenTest, AStoredNameBeginningWithTheMarkerIsShownAndKept) {
  // Both names start like a new entry's marker, so only the rank argument can tell which entry
  // awaits a name.
  const std::string stored = padded("ZWKTIJDELIJKxy");
  bestTimes.bestTimesTable[2].name = stored;
  bestTimes.bestTimesTable[9].name = padded(std::string(newEntryMarker));
  // No entry of this pass: no prompt, both names shown as stored.
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 0); }));
  EXPECT_EQ(bytesAt(screen(), 12, 30, 15), stored);
  EXPECT_EQ(bytesAt(screen(), 19, 30, 15), padded("ZWKTIJDELIJK"));
  EXPECT_EQ(rowText(screen(), 24).find("Voer"), std::string::npos);

  // An entry of this pass at rank 5: it alone gets the prompt and the name.
  bestTimes.bestTimesTable[5] = {std::string(newEntryMarker), 120};
  typeLater({"S", "e", "m", kEnter});
  ASSERT_TRUE(finishes([&] { showBestTimes(p, bestTimes, 5); }));
  EXPECT_EQ(bestTimes.bestTimesTable[5].name, "Sem");
  EXPECT_EQ(bestTimes.bestTimesTable[2].name, stored);
  EXPECT_EQ(bestTimes.bestTimesTable[9].name, padded("ZWKTIJDELIJK"));
  EXPECT_EQ(bytesAt(screen(), 12, 30, 15), stored);
  EXPECT_EQ(bytesAt(screen(), 19, 30, 15), padded("ZWKTIJDELIJK"));
}

TEST_F(BestTimesScreenTest, TheClosingPromptEndsOnSpaceOrEscAndTonesEveryOtherKey) {
  const struct {
    std::vector<std::string> keys;
    std::size_t tones;
  } cases[] = {
      {{" "}, 0},
      {{kEscape}, 0},
      {{"x", kF1, kEnter, " "}, 3},
      {{"q", kEscape, "z"}, 1},
  };
  for (const auto& c : cases) {
    VirtualMachine machine;
    Shell program{machine};
    for (const std::string& key : c.keys) machine.typeAt(1, key);
    waitForSpaceOrEsc(program);
    EXPECT_EQ(bytesAt(program.console.screen, 24, 30, 23), " Druk op de spatiebalk ");
    EXPECT_EQ(colorsAt(program.console.screen, 24, 30), "15 on 0");
    EXPECT_TRUE(testing::onlyRefusals(machine.recordedTones(), c.tones)) << c.keys.front();
    // Only the last case has a key after Esc; z must still be queued, which shows the wait took no
    // key beyond the one that ended it.
    EXPECT_EQ(machine.keysScripted(), c.keys.back() == "z");
  }
}

TEST_F(BestTimesScreenTest, ASpaceTypedAheadDoesNotEndTheClosingWait) {
  // Both keys are queued before the wait begins and either would end it, so still waiting with no
  // tone means they were discarded, not refused.
  vm.type(" ");
  vm.typeKey(kEscape);
  EXPECT_FALSE(finishes([&] { waitForSpaceOrEsc(p); }));
  EXPECT_TRUE(vm.recordedTones().empty());
}

}  // namespace
}  // namespace toetsrap
