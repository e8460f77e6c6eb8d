// The best-times file TOETSRAP.HS: ten 19-byte records, moved between the
// file and a table. Each operation returns what it found; neither draws.
#pragma once

#include <string>

#include "besttimes/best_times_state.h"
#include "besttimes/record/best_time_record.h"
#include "shell/shell.h"

namespace toetsrap {

enum class LoadFound {
  whole,     // the table read whole, from a file this program may write
  readOnly,  // the table read whole, but the file cannot be written
  none,      // no table: code says why
};

struct LoadOutcome {
  LoadFound found = LoadFound::none;
  BestTimesTable table{};  // whole, readOnly: the file's ten records
  std::string bytes;       // whole, readOnly: the first 190 bytes (fewer for a shorter file)
  int code = 0;            // none: the failure; readOnly: why it cannot be written
};

struct SaveOutcome {
  bool saved = false;      // written, flushed and closed without a failure
  BestTimesTable table{};  // what was written (all ranks empty when nothing was)
  bool merged = false;     // written: another program's table with this pass's entry ranked in
  int newEntryRank = 0;    // written: where the pass's entry stands; 0 for none, or dropped
  int code = 0;            // not saved: the first failure (a silent one only when no new
                           // time was carried)
};

// Both open the file name by name and never create it; a symbolic link is
// followed only when it belongs to the player or to root, and a name that is
// no regular file, or a file with more than one name (st_nlink above 1), is
// no table: never opened for reading and writing, read or written. Both have
// let go of the file and its lock on every way out, a stop signal too.
//
// The load: the existence test, then the read-write open; a file that may be
// read but not written is read read-only (readOnly). Under a shared lock,
// waited for at most 20 seconds. A table is whole only when all ten records
// were read; a file shorter than 190 bytes reads as zero records beyond its
// end.
LoadOutcome loadBestTimes(Shell& p, const BestTimesState& bestTimes);

// The save writes bestTimesTable, whose entry at newEntryRank (0 for none) is
// this pass's, over the file in one 190-byte write at offset 0, under an
// exclusive lock, and flushes it to the disk. It reads the file again under
// its lock first, and decideSave judges that against loadedBytes (what the
// load read): a table another program saved meanwhile is kept, with this
// pass's entry ranked into it. A write torn by a failure or a stop signal is
// undone before anything else.
SaveOutcome saveBestTimes(Shell& p, const BestTimesState& bestTimes, const std::string& loadedBytes,
                          int newEntryRank);

}  // namespace toetsrap
