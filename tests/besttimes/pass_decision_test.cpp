// What the player sees of a pass, from what the load and the save came back
// with: every case a row.
#include "besttimes/pass_decision.h"

#include <gtest/gtest.h>

#include <string>

#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"

namespace toetsrap {
namespace {

// Ranks 1-10 at 100, 200 ... 1000 s.
BestTimesTable aTable() {
  BestTimesTable table{};
  for (int rank = 1; rank <= 10; ++rank) table[rank] = {"naam" + std::to_string(rank), 100 * rank};
  return table;
}

TEST(PassDecision, AfterTheLoadNoTableIsToldAndATableThatCannotBeWrittenTakesNoTime) {
  const BestTimesTable table = aTable();
  const struct {
    const char* what;
    LoadOutcome loaded;
    std::int32_t testDuration;
    int failure;  // non-zero: the error screen with this code
    int newEntryRank;
    bool save;
  } rows[] = {
      {"whole, a time that enters", {LoadFound::whole, table, "", 0}, 250, 0, 3, true},
      {"whole, a time that stays out", {LoadFound::whole, table, "", 0}, 1000, 0, 0, true},
      {"read-only, a time that stays out",
       {LoadFound::readOnly, table, "", kPathFileAccess},
       1000,
       0,
       0,
       false},
      // Told before a name is typed for it.
      {"read-only, a time that enters",
       {LoadFound::readOnly, table, "", kPathFileAccess},
       250,
       kDiskWriteProtected,
       0,
       false},
      {"on a write-protected disk, a time that enters",
       {LoadFound::readOnly, table, "", kDiskWriteProtected},
       250,
       kDiskWriteProtected,
       0,
       false},
      {"missing, or no table by that name",
       {LoadFound::none, {}, "", kFileNotFound},
       250,
       kFileNotFound,
       0,
       false},
      {"a disk failure",
       {LoadFound::none, {}, "", kDiskMediaError},
       1000,
       kDiskMediaError,
       0,
       false},
      // Never a table that is not the file's: a silent failure is told too.
      {"a silent failure, a time that would stay out",
       {LoadFound::none, {}, "", kBadFileNumber},
       1000,
       kDiskWriteProtected,
       0,
       false},
      {"too many open files",
       {LoadFound::none, {}, "", kTooManyFiles},
       250,
       kDiskWriteProtected,
       0,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const PassStart start = decideAfterLoad(row.loaded, row.testDuration);
    EXPECT_EQ(start.failure, row.failure);
    EXPECT_EQ(start.newEntryRank, row.newEntryRank);
    EXPECT_EQ(start.save, row.save);
    if (row.failure == 0) {
      BestTimesTable expected = table;
      admitBestTime(expected, {std::string(newEntryMarker), row.testDuration});
      for (int rank = 1; rank <= 10; ++rank) EXPECT_EQ(start.table[rank].name, expected[rank].name);
    }
  }
}

TEST(PassDecision, AfterTheSaveEveryTimeNotKeptIsTold) {
  const BestTimesTable table = aTable();
  const struct {
    const char* what;
    SaveOutcome saved;
    int newEntryRank;  // at the start of the save
    int failure;
    bool entryDropped;
    bool redraw;
  } rows[] = {
      {"saved", {true, table, false, 3, 0}, 3, 0, false, false},
      {"saved into another program's table", {true, table, true, 4, 0}, 3, 0, false, true},
      {"another program's table, the time dropped", {true, table, true, 0, 0}, 3, 0, true, true},
      {"another program's table, no new time", {true, table, true, 0, 0}, 0, 0, false, true},
      {"a disk failure", {false, {}, false, 0, kDiskFull}, 3, kDiskFull, false, false},
      {"a disk failure without a new time",
       {false, {}, false, 0, kDiskMediaError},
       0,
       kDiskMediaError,
       false,
       false},
      // The save already turns a silent failure with a new time into a told one.
      {"a flush failing silently with a new time",
       {false, table, false, 3, kDiskWriteProtected},
       3,
       kDiskWriteProtected,
       false,
       false},
      // Nothing was lost: passed over, and the closing prompt follows.
      {"a flush failing silently without a new time",
       {false, table, false, 0, kDeviceIoError},
       0,
       kDeviceIoError,
       false,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const PassEnd end = decideAfterSave(row.saved, row.newEntryRank);
    EXPECT_EQ(end.failure, row.failure);
    EXPECT_EQ(end.entryDropped, row.entryDropped);
    EXPECT_EQ(end.redraw, row.redraw);
  }
}

}  // namespace
}  // namespace toetsrap
