// Whole best-times passes through the real program in tmux: a finished test
// against a real file in a scratch directory, the name typed with the editing
// keys, and the file's bytes afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "besttimes/record/best_time_record.h"
#include "platform/codec/cp437.h"
#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

// The test screen stays 5 s after the last letter, and the fanfare plays first.
constexpr int kAfterTestMs = 20000;

std::int32_t secondsOf(const std::string& file, int rank) {
  BestTimeRecord record{};
  std::copy_n(file.begin() + (rank - 1) * kRecordBytes, kRecordBytes, record.begin());
  return recordSeconds(record);
}

// Columns 25-55 of a table line: rank, name and time.
std::string tableLine(int rank, std::string name, const std::string& time) {
  name.resize(15, ' ');
  return (rank < 10 ? " " : "") + std::to_string(rank) + ".  " + name + "     " + time;
}

struct BestTimesTmuxTest : ProgramInTmux {
  std::vector<std::string> fixtureNames = {"Anouk",  "Bram",   "Carlijn", "Daan", "Eline",
                                           "Floris", "Guusje", "Hidde",   "Iris", "Joost"};

  // Ten records with the fixture's names and the given times.
  std::string fixture(const std::vector<std::int32_t>& seconds) const {
    std::string bytes;
    for (std::size_t k = 0; k < 10; ++k) bytes += recordBytes(fixtureNames[k], seconds[k]);
    return bytes;
  }

  // Times any test beats at rank 10, in the file.
  const std::vector<std::int32_t> beatableTimes = {100, 200, 300, 400, 500,
                                                   600, 700, 800, 900, 99999};

  // The program on a table with beatableTimes, through a completed test to the
  // name entry of its new time; null when it does not get there.
  std::unique_ptr<TmuxSession> reachNameEntry() {
    scratch.write(fixture(beatableTimes));
    auto session = start();
    if (!completeATest(*session) || !session->waitForText(" Voer uw naam in ")) return nullptr;
    return session;
  }

  // From the title screen through the menu to a completed typing test: the
  // letters are read off rows 5-9 and typed all at once. Screens seen from
  // the test on count for seenSince.
  static bool completeATest(TmuxSession& s) {
    if (!s.startTypingTest()) return false;
    const std::string letters = s.testLetters();
    if (letters.empty()) return false;
    s.forgetSeen();
    s.typeText(letters);
    return s.waitForText("BESTE TIJDEN", kAfterTestMs) ||
           s.waitForText("HIGH-SCORES", kAfterTestMs);
  }
};

TEST_F(BestTimesTmuxTest, ATimeThatEntersTakesTheNameTypedWithTheEditingKeys) {
  auto session = reachNameEntry();
  ASSERT_NE(session, nullptr);
  TmuxSession& s = *session;
  // "Jnsenx", then an opened blank after the J takes the a, and the x goes.
  s.typeText("Jnsenx");
  s.sendKeys({"Home", "Right", "IC"});
  s.typeText("a");
  s.sendKeys({"End", "BSpace", "Home", "DC", "IC"});
  s.typeText("J");
  s.sendKeys({"Enter"});
  ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk "));

  const std::string after = scratch.read();
  ASSERT_EQ(after.size(), 190u);
  const std::int32_t duration = secondsOf(after, 1);
  EXPECT_GE(duration, 0);
  EXPECT_LT(duration, 100);
  std::string expected = recordBytes("Jansen", duration);
  for (int k = 0; k < 9; ++k) expected += recordBytes(fixtureNames[k], beatableTimes[k]);
  EXPECT_EQ(after, expected);

  const std::string seconds = std::to_string(duration % 60);
  const std::string time =
      "  " + std::to_string(duration / 60) + ":" + (seconds.size() < 2 ? "0" : "") + seconds;
  EXPECT_EQ(cellsOf(s.row(11), 25, 31), tableLine(1, "Jansen", time));
  EXPECT_EQ(cellsOf(s.row(12), 25, 31), tableLine(2, "Anouk", "  1:40"));
  EXPECT_EQ(cellsOf(s.row(24), 30, 23), " Druk op de spatiebalk ");
  s.sendKeys({"Space"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
}

TEST_F(BestTimesTmuxTest, ATimeThatStaysOutShowsTheTableAsStored) {
  // Nothing beats 0 s; one odd name and a negative time from a foreign file.
  const std::string odd("\x1b[2J\x07\x0d\x0a\x80\x82\xb0\xdb\xe9\xfe\xff\x01!", 15);
  const std::vector<std::int32_t> times = {-65, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fixtureNames[2] = odd;
  const std::string before = fixture(times);
  scratch.write(before);
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(completeATest(s));
  ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk "));
  EXPECT_FALSE(s.seenSince("Voer uw naam in", 100));
  EXPECT_EQ(scratch.read(), before);

  EXPECT_EQ(cellsOf(s.row(11), 25, 31), tableLine(1, "Anouk", " -1:05"));
  EXPECT_EQ(cellsOf(s.row(13), 25, 31), cp437ToUtf8(tableLine(3, odd, "  0:00")));
  EXPECT_EQ(cellsOf(s.row(14), 25, 31), tableLine(4, "Daan", "  0:00"));
  EXPECT_EQ(cellsOf(s.row(9), 35, 12), "BESTE TIJDEN");
  s.sendKeys({"Space"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
}

// Characters of the upper half, the no-break space (code 255) first, typed as
// UTF-8: the file holds each as its one byte, and the table shows it again.
TEST_F(BestTimesTmuxTest, UpperHalfCharactersOfANameAreStoredAsSingleBytesAndShownAgain) {
  const std::string name("\xff\x80\x82\xa4\xa8\xb0\xce\xdb\xe0\xe1\xe3\xec\xf7\xfd\xfe", 15);
  auto session = reachNameEntry();
  ASSERT_NE(session, nullptr);
  TmuxSession& s = *session;
  s.typeText(cp437ToUtf8(name));
  s.sendKeys({"Enter"});
  ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk "));
  EXPECT_EQ(scratch.read().substr(0, 15), name);
  EXPECT_EQ(cellsOf(s.row(11), 30, 15), cp437ToUtf8(name));
}

TEST_F(BestTimesTmuxTest, AMissingFileShowsTheErrorScreenAndIsNotCreated) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(completeATest(s));
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN"));
  EXPECT_FALSE(s.seenSince("Druk op de spatiebalk", 100));
  EXPECT_FALSE(std::filesystem::exists(scratch.bestTimesFile()));
  s.sendKeys({"x"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_FALSE(std::filesystem::exists(scratch.bestTimesFile()));
}

// A table that can no longer be written (here a directory in the file's
// place since the last pass) is shown but never saved: a time that would
// enter it brings the error screen at once, and no name is typed in vain.
TEST_F(BestTimesTmuxTest, ATimeThatCannotBeSavedBringsTheErrorScreenInsteadOfTheNameEntry) {
  auto session = reachNameEntry();
  ASSERT_NE(session, nullptr);
  TmuxSession& s = *session;
  s.typeText("Kees");
  s.sendKeys({"Enter"});
  ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk "));
  s.sendKeys({"Space"});
  ASSERT_TRUE(s.waitForText("Maak Uw keuze"));
  std::filesystem::remove(scratch.bestTimesFile());
  std::filesystem::create_directory(scratch.bestTimesFile());

  // A second test, from the menu.
  s.typeText("1");
  ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
  const std::string letters = s.testLetters();
  ASSERT_FALSE(letters.empty());
  s.forgetSeen();
  s.typeText(letters);
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", kAfterTestMs));
  EXPECT_FALSE(s.seenSince("Voer uw naam in", 100));
  s.sendKeys({"x"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_FALSE(s.seenSince("Druk op de spatiebalk", 10));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.bestTimesFile()));
}

TEST_F(BestTimesTmuxTest, EscInTheNameEntrySavesNothingAndReturnsToTheMenu) {
  auto session = reachNameEntry();
  ASSERT_NE(session, nullptr);
  const std::string before = fixture(beatableTimes);
  TmuxSession& s = *session;
  s.typeText("Piet");
  s.sendKeys({"Escape"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_EQ(scratch.read(), before);
}

enum class SaveOrder { firstThenSecond, secondThenFirst, atOnce };

struct TwoTypistsCase {
  const char* name;
  SaveOrder order;
};

std::ostream& operator<<(std::ostream& os, const TwoTypistsCase& c) { return os << c.name; }

struct TwoTypists : BestTimesTmuxTest, ::testing::WithParamInterface<TwoTypistsCase> {
  // The time of the new entry at rank 1 of a program's own table, in seconds.
  static int shownSeconds(TmuxSession& s) {
    const std::string time = cellsOf(s.row(11), 50, 6);
    const std::size_t colon = time.find(':');
    if (colon == std::string::npos) return -1;
    return std::stoi(time.substr(0, colon)) * 60 + std::stoi(time.substr(colon + 1));
  }
};

// Two programs in one directory both reach the name entry with a time that
// enters; whichever saves first, or both at once, the file ends with both.
TEST_P(TwoTypists, BothResultsEndInTheFileWhicheverSavesFirst) {
  const SaveOrder order = GetParam().order;
  const std::string extra = std::string(1, '\0') + "bytes beyond the table\xff";
  scratch.write(fixture(beatableTimes) + extra);
  auto willem = start();
  auto zoe = start();
  // Both tests run at the same time.
  ASSERT_TRUE(willem->startTypingTest());
  ASSERT_TRUE(zoe->startTypingTest());
  const std::string lettersW = willem->testLetters(), lettersZ = zoe->testLetters();
  ASSERT_FALSE(lettersW.empty());
  ASSERT_FALSE(lettersZ.empty());
  willem->typeText(lettersW);
  zoe->typeText(lettersZ);
  ASSERT_TRUE(willem->waitForText(" Voer uw naam in ", kAfterTestMs));
  ASSERT_TRUE(zoe->waitForText(" Voer uw naam in ", kAfterTestMs));
  const int secondsW = shownSeconds(*willem), secondsZ = shownSeconds(*zoe);
  ASSERT_GE(secondsW, 0);
  ASSERT_GE(secondsZ, 0);
  willem->typeText("WILLEM");
  zoe->typeText("ZOE");

  auto save = [](TmuxSession& s) { s.sendKeys({"Enter"}); };
  auto saved = [](TmuxSession& s) { return s.waitForText(" Druk op de spatiebalk "); };
  switch (order) {
    case SaveOrder::firstThenSecond:
      save(*willem);
      ASSERT_TRUE(saved(*willem));
      save(*zoe);
      break;
    case SaveOrder::secondThenFirst:
      save(*zoe);
      ASSERT_TRUE(saved(*zoe));
      save(*willem);
      break;
    case SaveOrder::atOnce:
      save(*willem);
      save(*zoe);
      break;
  }
  ASSERT_TRUE(saved(*willem));
  ASSERT_TRUE(saved(*zoe));
  EXPECT_FALSE(willem->seenSince("HIGH-SCORES KUNNEN NIET", 10));
  EXPECT_FALSE(zoe->seenSince("HIGH-SCORES KUNNEN NIET", 10));

  // The faster time first; of two equal ones, the one saved first.
  auto fileWith = [&](bool willemFirst) {
    const std::string w = recordBytes("WILLEM", secondsW), z = recordBytes("ZOE", secondsZ);
    std::string bytes =
        secondsW < secondsZ || (secondsW == secondsZ && willemFirst) ? w + z : z + w;
    return bytes + fixture(beatableTimes).substr(0, 8 * kRecordBytes) + extra;
  };
  const std::string after = scratch.read();
  if (order == SaveOrder::atOnce && after != fileWith(true))
    EXPECT_EQ(after, fileWith(false));
  else
    EXPECT_EQ(after, fileWith(order != SaveOrder::secondThenFirst));
  for (int rank = 1; rank < 10; ++rank)
    EXPECT_LE(secondsOf(after, rank), secondsOf(after, rank + 1)) << rank;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoTypists,
    ::testing::Values(TwoTypistsCase{"FirstThenSecond", SaveOrder::firstThenSecond},
                      TwoTypistsCase{"SecondThenFirst", SaveOrder::secondThenFirst},
                      TwoTypistsCase{"AtOnce", SaveOrder::atOnce}),
    [](const auto& test) { return std::string(test.param.name); });

// Under a limit on the size of files it writes, the save's write fails as on
// a full disk: the error screen, the file as it was, and the program goes on.
TEST_F(BestTimesTmuxTest, AFileSizeLimitFailsTheSaveAsAFullDisk) {
  const std::string before = fixture(beatableTimes);
  scratch.write(before);
  const std::filesystem::path script = scratch.path() / "run.sh";
  std::ofstream(script) << "#!/bin/sh\nulimit -f 0\nexec '" << programBinary() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  TmuxSession s(script.string(), scratch.path().string());
  ASSERT_TRUE(completeATest(s));
  ASSERT_TRUE(s.waitForText(" Voer uw naam in "));
  s.typeText("Kees");
  s.sendKeys({"Enter"});
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN"));
  EXPECT_EQ(scratch.read(), before);
  s.sendKeys({"x"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_FALSE(s.waitForExit(10));
}

}  // namespace
}  // namespace toetsrap::testing
