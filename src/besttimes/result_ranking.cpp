// The best-times pass: load, admit a time that beats rank 10, sort it into
// place, show and name it, save, and wait for the user to leave the screen.
#include "besttimes/result_ranking.h"

#include <utility>

#include "besttimes/best_times_display.h"
#include "besttimes/best_times_file.h"

namespace toetsrap {

int sortBestTimes(BestTimesProgram& p, int trackedRank) {
  auto& table = p.bestTimesTable;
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

void rankFinishedTest(BestTimesProgram& p, std::int32_t testDuration) {
  p.bestTimesFailed = 0;
  loadBestTimes(p);
  if (p.bestTimesFailed != 0) return;

  // The pass keeps track of the entry it admitted, so that a stored name that
  // happens to begin with the marker is never taken for it.
  int newEntryRank = 0;
  BestTimeEntry& slowest = p.bestTimesTable[kRecords];
  if (slowest.seconds > testDuration) {
    slowest.seconds = testDuration;
    slowest.name = std::string(newEntryMarker);
    newEntryRank = sortBestTimes(p, kRecords);
  }

  showBestTimes(p, newEntryRank);
  if (p.abandonFlag == 1) return;
  // A table that was not read whole is shown but never saved over the file.
  if (p.bestTimesOnDisk) saveBestTimes(p);
  if (p.bestTimesFailed != 0) return;
  waitForSpaceOrEsc(p);
}

}  // namespace toetsrap
