// The best-times pass: load, admit a time that beats rank 10, sort it into
// place, show and name it, save, and wait for the user to leave the screen.
#include "besttimes/result_ranking.h"

#include <utility>

#include "besttimes/best_times_display.h"
#include "besttimes/best_times_file.h"
#include "besttimes/failure_trap.h"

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
  loadBestTimes(p, bestTimes);
  if (bestTimes.bestTimesFailed != 0) return;

  const BestTimesTable kept = bestTimes.bestTimesTable;
  // The pass keeps track of the entry it admitted, so that a stored name that
  // happens to begin with the marker is never taken for it.
  const int newEntryRank =
      admitBestTime(bestTimes, BestTimeEntry{std::string(newEntryMarker), testDuration});
  // A table that was not read whole (a file that may be read but not
  // written, a name that is no regular file) is shown but never saved over
  // the file. A time that enters it would be lost: the player is told before
  // typing a name for it, and the table keeps what it held.
  if (newEntryRank != 0 && !bestTimes.bestTimesOnDisk) {
    bestTimes.bestTimesTable = kept;
    reportFailure(p, kDiskWriteProtected);
    return;
  }

  showBestTimes(p, bestTimes, newEntryRank);
  if (p.abandonFlag == 1) return;
  const bool merged = bestTimes.bestTimesOnDisk && saveBestTimes(p, bestTimes, newEntryRank);
  if (bestTimes.bestTimesFailed != 0) return;
  // Another program saved meanwhile: the closing prompt stands under the
  // table as saved, not as this pass had it.
  if (merged) drawBestTimes(p, bestTimes, 0);
  waitForSpaceOrEsc(p);
}

}  // namespace toetsrap
