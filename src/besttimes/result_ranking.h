// The best-times pass after a completed test.
#pragma once

#include <string_view>

#include "shell/console/program.h"

namespace toetsrap {

// The name of a newly admitted entry until its typist has typed a name.
inline constexpr std::string_view newEntryMarker = "ZWKTIJDELIJK";

void rankFinishedTest(Program& p);
// Exchange sort of ranks 1-10 of bestTimesTable by seconds; returns the rank
// where the entry that stood at trackedRank ended (0 when trackedRank is 0).
int sortBestTimes(Program& p, int trackedRank = 0);

}  // namespace toetsrap
