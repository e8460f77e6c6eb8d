// The best-times pass: load, admit a time that beats rank 10, sort it into
// place, show and name it, save, and wait for the user to leave the screen.
#include "besttimes/result_ranking.h"

#include <utility>

#include "besttimes/best_times_display.h"
#include "besttimes/best_times_file.h"
#include "besttimes/failure_trap.h"
#include "besttimes/pass_decision.h"

namespace toetsrap {

int sortBestTimes(BestTimesTable& table, int trackedRank) {
  for (int i = 1; i <= kRecords; ++i) {
    for (int j = i + 1; j <= kRecords; ++j) {
      if (table[j].seconds < table[i].seconds) {
        std::swap(table[i], table[j]);
        if (trackedRank == i)
          trackedRank = j;
        else if (trackedRank == j)
          trackedRank = i;
      }
    }
  }
  return trackedRank;
}

int sortBestTimes(BestTimesState& bestTimes, int trackedRank) {
  return sortBestTimes(bestTimes.bestTimesTable, trackedRank);
}

int admitBestTime(BestTimesTable& table, const BestTimeEntry& entry) {
  BestTimeEntry& slowest = table[kRecords];
  if (slowest.seconds <= entry.seconds) return 0;
  slowest = entry;
  return sortBestTimes(table, kRecords);
}

int admitBestTime(BestTimesState& bestTimes, const BestTimeEntry& entry) {
  return admitBestTime(bestTimes.bestTimesTable, entry);
}

void rankFinishedTest(Shell& p, BestTimesState& bestTimes, std::int32_t testDuration) {
  bestTimes.bestTimesFailed = 0;
  // Every screen of the pass comes after the file work it follows, when the
  // file is closed and its lock let go.
  const LoadOutcome loaded = loadBestTimes(p, bestTimes);
  const PassStart start = decideAfterLoad(loaded, testDuration);
  if (start.failure != 0) {
    failureTrap(p, bestTimes, start.failure);
    return;
  }
  bestTimes.bestTimesTable = start.table;

  showBestTimes(p, bestTimes, start.newEntryRank);
  if (p.abandonFlag == 1) return;
  if (start.save) {
    showSaving(p);
    const SaveOutcome saved = saveBestTimes(p, bestTimes, loaded.bytes, start.newEntryRank);
    const PassEnd end = decideAfterSave(saved, start.newEntryRank);
    if (end.failure != 0) failureTrap(p, bestTimes, end.failure);
    // The player's entry was dropped by the merge: the time is lost, and told.
    if (end.entryDropped && bestTimes.bestTimesFailed == 0) showFailureScreen(p, bestTimes);
    if (end.redraw) bestTimes.bestTimesTable = end.table;
    if (bestTimes.bestTimesFailed != 0) return;
    // Another program saved meanwhile: the closing prompt stands under the
    // table as saved, not as this pass had it.
    if (end.redraw) drawBestTimes(p, bestTimes, 0);
  }
  waitForSpaceOrEsc(p);
}

}  // namespace toetsrap
