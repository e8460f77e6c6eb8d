// The best-times file TOETSRAP.HS: ten 19-byte records, mirrored in bestTimesTable.
#pragma once

#include "besttimes/best_times_state.h"
#include "besttimes/record/best_time_record.h"
#include "shell/shell.h"

namespace toetsrap {

// Both lay out their file work as numbered steps: a failed step is reported to
// the trap and has no effect, and the flag tests between steps end the work.
// A name that is not a regular file (a FIFO, a device, a socket, a directory)
// is never opened for reading and writing, read or written: that open fails
// as refused access. A call interrupted by a stop signal ends the program.
//
// Sets bestTimesOnDisk only when all ten records were read: a table that was
// not read whole must never be saved over the file.
void loadBestTimes(Shell& p, BestTimesState& bestTimes);
// Neither ever creates the file, and neither follows a symbolic link that
// belongs to another user than the player or root: such a link counts as a
// name that is not a regular file at the load, and as a file gone at the save.
//
// Writes the ten records with one 190-byte write at offset 0 and flushes them
// to the disk before closing, so that a failure never leaves a torn table.
// The load reads under a shared lock, the save under an exclusive one, each
// waited for at most 20 seconds (a lock not had shows the error screen, as a
// drive not ready). The save reads the table again under its lock and lets
// decideSave judge it: when another program has saved since the load, that
// table is kept and the entry at newEntryRank (1-10, the one this pass
// admitted; 0 for none) is ranked into it as a new time is. bestTimesTable
// then holds the table as saved; returns true when it is such a merged one.
// A failure that leaves that entry unsaved is always reported to the player.
bool saveBestTimes(Shell& p, BestTimesState& bestTimes, int newEntryRank = 0);

}  // namespace toetsrap
