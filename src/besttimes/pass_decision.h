// What the player sees of a best-times pass, decided from what the load and
// the save came back with: pure, so every case is a row of a table, and the
// screens come only once the file is let go.
#pragma once

#include <cstdint>

#include "besttimes/best_times_file.h"

namespace toetsrap {

// After the load.
struct PassStart {
  int failure = 0;         // non-zero: the error screen with this code, and the pass ends
  BestTimesTable table{};  // otherwise the table shown
  int newEntryRank = 0;    // the admitted entry, which gets the name entry; 0 for none
  bool save = false;       // whether the table is written after the name entry
};

// After the save.
struct PassEnd {
  int failure = 0;            // non-zero: the code for the trap, in place of the closing prompt
  bool entryDropped = false;  // the entry did not survive the merge: the error screen
  bool redraw = false;        // the table as saved differs from the one shown: drawn again
  BestTimesTable table{};     // redraw: the table as saved
};

// A table that is not the file's is never shown: no table (whatever the
// reason) brings the error screen, a silent code as a write-protected disk,
// a name that is no table as a missing file. A table that cannot be written
// is shown as it is, but a time that would enter it brings the error screen
// at once, before a name is typed for it.
PassStart decideAfterLoad(const LoadOutcome& loaded, std::int32_t testDuration);
// newEntryRank: the rank the pass's entry had when the save began (0: none).
PassEnd decideAfterSave(const SaveOutcome& saved, int newEntryRank);

}  // namespace toetsrap
