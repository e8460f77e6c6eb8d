// The ranking pass: the exchange sort as a table, and whole passes over real
// best-times files in a scratch directory, with the keys a typist would type.
#include "besttimes/result_ranking.h"
#include "shell/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "besttimes/best_times_display.h"
#include "besttimes/failure_trap.h"
#include "besttimes/record/best_time_record.h"
#include "platform/virtual/virtual_machine.h"
#include "support/scratch_directory.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using namespace keys;

using testing::bytesAt;
using testing::rowText;

// A std::string copy, so the tests can build stored names from the marker with +, such as the
// marker followed by "de".
const std::string kMarker(newEntryMarker);

// One rank as the tests write it down. The defaulted equality lets EXPECT_EQ compare whole vectors
// of these.
struct Entry {
  std::string name;
  std::int32_t seconds;
  bool operator==(const Entry&) const = default;
};

// List index 0 becomes rank 1, and slot 0 of the array stays unused. Ranks beyond a short list
// keep an empty name and 0 seconds; a list of more than ten would write past the array.
std::array<BestTimeEntry, 11> tableOf(const std::vector<Entry>& entries) {
  std::array<BestTimeEntry, 11> table{};
  for (std::size_t i = 0; i < entries.size(); ++i)
    table[i + 1] = {entries[i].name, entries[i].seconds};
  return table;
}

// The way back from tableOf: ranks 1 to 10 in order, without slot 0.
std::vector<Entry> entriesOf(const std::array<BestTimeEntry, 11>& table) {
  std::vector<Entry> entries;
  for (int rank = 1; rank <= 10; ++rank) entries.push_back({table[rank].name, table[rank].seconds});
  return entries;
}

// The order of equal times is part of what is checked, and a stable sort would fail here. In the
// second case N (90) at rank 10 changes places with A (95) at rank 3. A, now last, moves in front
// of f (100) when rank 6 is settled, so B and C stay put and A follows them.
TEST(SortBestTimes, MovesTheNewEntryUpAndOrdersEqualTimesAsTheExchangesDo) {
  const struct {
    const char* what;
    std::vector<Entry> before;  // ranks 1-10, the new entry "N" at rank 10
    std::vector<Entry> after;
    int newRank;
  } cases[] = {
      {"equal to ranks 3 and 4: below both, their order kept",
       {{"a", 80},
        {"b", 85},
        {"c", 95},
        {"d", 95},
        {"e", 100},
        {"f", 110},
        {"g", 120},
        {"h", 130},
        {"i", 140},
        {"N", 95}},
       {{"a", 80},
        {"b", 85},
        {"c", 95},
        {"d", 95},
        {"N", 95},
        {"e", 100},
        {"f", 110},
        {"g", 120},
        {"h", 130},
        {"i", 140}},
       5},
      {"above three equal times A, B, C: they follow as B, C, A",
       {{"a", 70},
        {"b", 80},
        {"A", 95},
        {"B", 95},
        {"C", 95},
        {"f", 100},
        {"g", 110},
        {"h", 120},
        {"i", 130},
        {"N", 90}},
       {{"a", 70},
        {"b", 80},
        {"N", 90},
        {"B", 95},
        {"C", 95},
        {"A", 95},
        {"f", 100},
        {"g", 110},
        {"h", 120},
        {"i", 130}},
       3},
      {"a new rank 1",
       {{"a", 100},
        {"b", 110},
        {"c", 110},
        {"d", 120},
        {"e", 130},
        {"f", 140},
        {"g", 150},
        {"h", 160},
        {"i", 170},
        {"N", 50}},
       {{"N", 50},
        {"a", 100},
        {"c", 110},
        {"b", 110},
        {"d", 120},
        {"e", 130},
        {"f", 140},
        {"g", 150},
        {"h", 160},
        {"i", 170}},
       1},
      {"a new rank 10 stays",
       {{"a", 1},
        {"b", 2},
        {"c", 3},
        {"d", 4},
        {"e", 5},
        {"f", 6},
        {"g", 7},
        {"h", 8},
        {"i", 9},
        {"N", 9}},
       {{"a", 1},
        {"b", 2},
        {"c", 3},
        {"d", 4},
        {"e", 5},
        {"f", 6},
        {"g", 7},
        {"h", 8},
        {"i", 9},
        {"N", 9}},
       10},
      {"a foreign table in falling order, negative times first",
       {{"a", 9},
        {"b", 8},
        {"c", 7},
        {"d", 6},
        {"e", 5},
        {"f", 4},
        {"g", 3},
        {"h", 2},
        {"i", -1},
        {"N", 0}},
       {{"i", -1},
        {"N", 0},
        {"h", 2},
        {"g", 3},
        {"f", 4},
        {"e", 5},
        {"d", 6},
        {"c", 7},
        {"b", 8},
        {"a", 9}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BestTimesState bestTimes;
    bestTimes.bestTimesTable = tableOf(c.before);
    // The second argument is the rank where the new entry stands before the sort, and the result
    // is the rank where it ended. In the first case 95 goes in at rank 10 and comes out at 5,
    // below the two entries that already had 95.
    EXPECT_EQ(sortBestTimes(bestTimes, 10), c.newRank);
    EXPECT_EQ(entriesOf(bestTimes.bestTimesTable), c.after);
  }
}

// Here no entry is followed, so only the order counts. The six zeros keep their order, but b and
// c, both 3, come out as c, b, because exchanges over a distance carry equal times past each
// other.
TEST(SortBestTimes, SortsTheProgramsTable) {
  BestTimesState bestTimes;
  bestTimes.bestTimesTable = tableOf({{"a", 5},
                                      {"b", 3},
                                      {"c", 3},
                                      {"d", 1},
                                      {"e", 0},
                                      {"f", 0},
                                      {"g", 0},
                                      {"h", 0},
                                      {"i", 0},
                                      {"j", 0}});
  sortBestTimes(bestTimes);
  EXPECT_EQ(entriesOf(bestTimes.bestTimesTable), (std::vector<Entry>{{"e", 0},
                                                                     {"f", 0},
                                                                     {"g", 0},
                                                                     {"h", 0},
                                                                     {"i", 0},
                                                                     {"j", 0},
                                                                     {"d", 1},
                                                                     {"c", 3},
                                                                     {"b", 3},
                                                                     {"a", 5}}));
}

// The bytes of a best-times file with these entries: 19 bytes a record, rank 1 first, so ten
// entries make 190 bytes.
std::string fileOf(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries) bytes += recordBytes(e.name, e.seconds);
  return bytes;
}

// A fixture table whose rank 10 is slow enough for any test to beat.
const std::vector<Entry> kFixture = {
    {"Anouk", 100},  {"Bram", 200},   {"Carlijn", 300}, {"Daan", 400}, {"Eline", 500},
    {"Floris", 600}, {"Guusje", 700}, {"Hidde", 800},   {"Iris", 900}, {"Joost", 99999}};

// One best-times pass in a scratch directory of its own, with the real trap.
struct RankingPassTest : ::testing::Test {
  // Must stay declared before the shell, which is constructed from it; members are initialised in
  // the order of declaration.
  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  testing::ScratchDirectory scratch;
  // One batch answers one key wait. A test that finds this empty after a pass that returned knows
  // that the pass waited as often as expected: with fewer waits a batch would be left over, with
  // more the pass would not return.
  std::deque<std::vector<std::string>> batches;
  std::function<void()> atFirstKeyWait;  // run once, before the first batch

  void SetUp() override {
    bestTimes.bestTimesDirFd = scratch.fd();
    // Each time the program waits for a key, the typist types the next batch.
    vm.setTypist([this](VirtualMachine& machine) {
      // The exchange empties the hook before the call, so a later key wait does not run it again.
      if (atFirstKeyWait) std::exchange(atFirstKeyWait, nullptr)();
      // With no batch left nothing is typed. The wait then gets no key, which pass() reports as
      // false instead of a key being made up.
      if (batches.empty()) return;
      for (const std::string& key : batches.front()) machine.typeAt(machine.nowTicks() + 1, key);
      batches.pop_front();
    });
  }
  // Runs the pass; false when it was still waiting for a key at the end.
  bool pass(std::int32_t durationSeconds) {
    // The shell, the screen and the table state are kept between calls, so a second pass in one
    // test starts from what the first left behind.
    return testing::runOnVirtualMachine([&] {
             rankFinishedTest(p, bestTimes, durationSeconds);
           }).end == testing::RunEnd::returned;
  }
  const Screen& screen() const { return p.console.screen; }
  // This prompt covers columns 30 to 52 of the bottom line and the name prompt 33 to 49, so at
  // most one of the two checks can hold at a time.
  bool showsClosingPrompt() const {
    return bytesAt(screen(), 24, 30, 23) == " Druk op de spatiebalk ";
  }
  bool showsNamePrompt() const { return bytesAt(screen(), 24, 33, 17) == " Voer uw naam in "; }
};

TEST_F(RankingPassTest, ATimeBelowRank10EntersAtItsRankWithTheTypedName) {
  // Bytes after the ten records. They must still be there, unchanged, after each save.
  const std::string beyond = "\x01tail\xff";
  const struct {
    std::int32_t durationSeconds;
    // A time must be strictly lower than rank 10 to enter, so 99999 stays out and 99998 enters. An
    // equal time goes below the stored one: 100 lands at rank 2, under Anouk.
    int newRank;  // 0: the time stays out
  } cases[] = {{99999, 0}, {99998, 10}, {250, 3}, {100, 2}, {5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.durationSeconds);
    scratch.write(fileOf(kFixture) + beyond);
    std::vector<Entry> expected = kFixture;
    if (c.newRank > 0) {
      batches.push_back({"W", "i", "m", kEnter});
      // The new entry pushes the lower ranks down by one, and the old rank 10 drops off the end.
      expected.insert(expected.begin() + (c.newRank - 1), {"Wim", c.durationSeconds});
      expected.pop_back();
    }
    batches.push_back({" "});
    ASSERT_TRUE(pass(c.durationSeconds));
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(scratch.read(), fileOf(expected) + beyond);
    EXPECT_TRUE(showsClosingPrompt());
    if (c.newRank > 0) {
      EXPECT_EQ(bytesAt(screen(), 10 + c.newRank, 30, 3), "Wim");
    }
    // Rank r stands on row 10 + r, so row 20 shows rank 10. The first 15 bytes of a record are the
    // name padded as the screen shows it; the 0 seconds play no part.
    EXPECT_EQ(bytesAt(screen(), 20, 30, 15), recordBytes(expected[9].name, 0).substr(0, 15));
  }
}

// Esc comes with "Wi" already typed. The name prompt is still on the screen afterwards because the
// pass ends there, without drawing anything over it.
TEST_F(RankingPassTest, EscInTheNameEntrySavesNothingAndSkipsTheClosingPrompt) {
  scratch.write(fileOf(kFixture));
  batches.push_back({"W", "i", kEscape});
  ASSERT_TRUE(pass(250));
  EXPECT_EQ(p.abandonFlag, 1);
  EXPECT_EQ(scratch.read(), fileOf(kFixture));
  EXPECT_TRUE(showsNamePrompt());
  EXPECT_FALSE(showsClosingPrompt());
  // The next pass shows the table without the abandoned result.
  p.abandonFlag = 0;
  batches.push_back({" "});
  ASSERT_TRUE(pass(99999));
  EXPECT_EQ(bytesAt(screen(), 13, 30, 15), "Carlijn        ");
  EXPECT_EQ(scratch.read(), fileOf(kFixture));
}

TEST_F(RankingPassTest, AStoredNameBeginningWithTheMarkerIsNeitherHiddenNorRenamed) {
  std::vector<Entry> stored = kFixture;
  // Rank 2 stands above the rank 3 where the 250 s result will enter. Code that looked for the new
  // entry by its name would find this one first and rename it.
  stored[1].name = kMarker;
  stored[6].name = kMarker + "de";
  scratch.write(fileOf(stored));

  // A time that stays out: no name prompt, both stored names shown and kept.
  batches.push_back({" "});
  ASSERT_TRUE(pass(99999));
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(bytesAt(screen(), 12, 30, 15), kMarker + "   ");
  EXPECT_EQ(bytesAt(screen(), 17, 30, 15), kMarker + "de ");
  EXPECT_EQ(scratch.read(), fileOf(stored));

  // A time that enters at rank 3: only it takes the typed name.
  batches.push_back({"S", "e", "m", kEnter});
  batches.push_back({" "});
  ASSERT_TRUE(pass(250));
  EXPECT_TRUE(batches.empty());
  std::vector<Entry> expected = stored;
  expected.insert(expected.begin() + 2, {"Sem", 250});
  expected.pop_back();
  EXPECT_EQ(scratch.read(), fileOf(expected));
}

// The five absent records load as 0 s, which even a time of 1 s does not beat. The save still
// writes ten records, so the file grows by 5 x 19 zero bytes. They stay at the end: a table that
// takes no new time is saved in the order it was read.
TEST_F(RankingPassTest, AZeroRecordAtRank10FromAShortFileKeepsEveryResultOut) {
  const std::vector<Entry> five(kFixture.begin(), kFixture.begin() + 5);
  scratch.write(fileOf(five));
  batches.push_back({" "});
  ASSERT_TRUE(pass(1));
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(scratch.read(), fileOf(five) + std::string(5 * 19, '\0'));
  EXPECT_TRUE(showsClosingPrompt());
}

TEST_F(RankingPassTest, AMissingFileShowsTheErrorScreenAndEndsThePass) {
  // This key dismisses the error screen. No name is asked for, since the failure shows at the
  // load, before the name entry.
  batches.push_back({"x"});
  ASSERT_TRUE(pass(250));
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(bestTimes.bestTimesFailed, 1);
  EXPECT_FALSE(std::filesystem::exists(scratch.bestTimesFile()));
  EXPECT_EQ(bytesAt(screen(), 15, 21, 40), "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN");
  EXPECT_EQ(rowText(screen(), 11).find(" 1."), std::string::npos);
  EXPECT_FALSE(showsClosingPrompt());
}

// Another program saves while this one's typist types the name: its table is
// kept and this pass's time is ranked into it as the pass ranks a new time;
// the closing prompt stands under the table as saved. A time that no longer
// enters is lost, and the player is told so with the error screen.
TEST_F(RankingPassTest, ATableAnotherProgramSavedDuringTheNameEntryGetsThisTimeRankedIn) {
  const std::string beyond = "\x01tail\xff";
  // Takes the table by value and returns the changed copy, so calls can be nested: the inner one
  // adds the other program's time, the outer one this pass's.
  auto with = [](std::vector<Entry> table, int rank, Entry entry) {
    table.insert(table.begin() + (rank - 1), entry);
    table.pop_back();
    return table;
  };
  // Rank 10 equals this pass's 250 s, and an equal time does not enter.
  const std::vector<Entry> fastTable = {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50},
                                        {"f", 60}, {"g", 70}, {"h", 80}, {"i", 90}, {"j", 250}};
  const struct {
    const char* what;
    std::vector<Entry> other;  // what the other program saved
    std::vector<Entry> expected;
    bool told = false;
  } cases[] = {
      {"the other time above this one", with(kFixture, 2, {"Zoe", 150}),
       with(with(kFixture, 2, {"Zoe", 150}), 4, {"Wim", 250})},
      {"the same time as this one: this one below it", with(kFixture, 3, {"Zoe", 250}),
       with(with(kFixture, 3, {"Zoe", 250}), 4, {"Wim", 250})},
      {"a table whose rank 10 this time no longer beats", fastTable, fastTable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch.write(fileOf(kFixture) + beyond);
    // Runs at the name prompt, after the pass has loaded the first table and before the first
    // letter arrives, so the save meets a file that differs from what was loaded.
    atFirstKeyWait = [&] { scratch.write(fileOf(c.other) + beyond); };
    batches.push_back({"W", "i", "m", kEnter});
    // In the last case this space leaves the error screen instead of the closing prompt.
    batches.push_back({" "});
    ASSERT_TRUE(pass(250));
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(scratch.read(), fileOf(c.expected) + beyond);
    // The table in memory must also have become the other program's, including when this time was
    // dropped.
    EXPECT_EQ(fileOf(entriesOf(bestTimes.bestTimesTable)), fileOf(c.expected));
    EXPECT_EQ(bestTimes.bestTimesFailed, c.told ? 1 : 0);
    if (c.told) {
      EXPECT_EQ(bytesAt(screen(), 15, 21, 40), "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN");
      EXPECT_FALSE(showsClosingPrompt());
      continue;
    }
    // All ten rows are checked, because the table drawn before the name entry lacked the other
    // program's time and has to be redrawn.
    for (int rank = 1; rank <= 10; ++rank) {
      std::string name = c.expected[rank - 1].name;
      name.resize(15, ' ');
      EXPECT_EQ(bytesAt(screen(), 10 + rank, 30, 15), name) << rank;
      EXPECT_EQ(bytesAt(screen(), 10 + rank, 50, 6), formatBestTime(c.expected[rank - 1].seconds))
          << rank;
    }
    // Columns 1 to 29, left of the closing prompt, must be plain dots again, with nothing left
    // over from an earlier text on that line.
    EXPECT_EQ(rowText(screen(), 24).substr(0, 29), std::string(29, '.'));
    EXPECT_TRUE(showsClosingPrompt());
  }
}

}  // namespace
}  // namespace toetsrap
