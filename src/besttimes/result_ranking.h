// The best-times pass after a completed test.
#pragma once

#include <cstdint>
#include <string_view>

#include "besttimes/best_times_state.h"
#include "shell/shell.h"

namespace toetsrap {

// The name of a newly admitted entry until its typist has typed a name.
inline constexpr std::string_view newEntryMarker = "ZWKTIJDELIJK";

// testDuration: the completed test's time in whole seconds.
void rankFinishedTest(Shell& p, BestTimesState& bestTimes, std::int32_t testDuration);
// Puts entry at rank 10 when it is faster than rank 10, then sorts it into
// place; returns its rank, or 0 when it stays out.
int admitBestTime(BestTimesState& bestTimes, const BestTimeEntry& entry);
int admitBestTime(BestTimesTable& table, const BestTimeEntry& entry);
// Exchange sort of ranks 1-10 of bestTimesTable by seconds; returns the rank
// where the entry that stood at trackedRank ended (0 when trackedRank is 0).
int sortBestTimes(BestTimesState& bestTimes, int trackedRank = 0);
int sortBestTimes(BestTimesTable& table, int trackedRank = 0);

}  // namespace toetsrap
