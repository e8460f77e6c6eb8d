// The best-times screen, the name entry and the closing prompt.
#pragma once

#include <cstdint>
#include <string>

#include "besttimes/best_times_state.h"
#include "shell/shell.h"

namespace toetsrap {

// Draws the table of the ten best times. The entry at newEntryRank (1-10, the
// one this pass admitted; 0 for none) is shown without a name and gets the
// name entry.
void showBestTimes(Shell& p, BestTimesState& bestTimes, int newEntryRank);
// The screen with the table alone, the entry at newEntryRank without a name.
void drawBestTimes(Shell& p, const BestTimesState& bestTimes, int newEntryRank);
void waitForSpaceOrEsc(Shell& p);
// Tells the player, on the bottom line, that the table is being saved, and
// puts the screen out at once: a save may wait for a lock or a slow disk.
void showSaving(Shell& p);

// The time of a table line as it stands in columns 50-55: minutes with a
// colon, then two digits of seconds. A negative time (only a foreign file
// holds one) gets a minus sign before its minutes, down to -99:59.
std::string formatBestTime(std::int32_t seconds);

}  // namespace toetsrap
