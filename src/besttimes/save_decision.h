// What a save writes, or which failure it reports, decided from what the load
// found and what the save finds under its lock: pure, so the file calls
// around it stay thin and every rule is tested as a table.
#pragma once

#include <string>

#include "besttimes/best_times_state.h"

namespace toetsrap {

// What the save found at the file's name once it held the lock.
enum class SaveFound {
  table,        // the file, read: its first 190 bytes (fewer for a shorter file)
  missing,      // nothing by that name
  notTheTable,  // a link of another user, a second name, or no regular file
  busy,         // another program kept the lock for the whole wait
  failed,       // the open, the lock or the read failed with a failure code
};

struct SaveFinding {
  SaveFound found = SaveFound::table;
  std::string bytes;  // found == table
  int code = 0;       // found == failed
};

struct SaveDecision {
  int failure = 0;         // non-zero: reported, and nothing is written
  BestTimesTable table{};  // otherwise what is written, and what the screen shows
  bool merged = false;     // another program's table with this pass's entry ranked in
  int newEntryRank = 0;    // where this pass's entry stands in table; 0 for none or dropped
};

// loaded: the bytes the load read. The file holds a table another program
// saved when the save finds 190 bytes that differ from those and that a
// program could have written: ten times in rank order, none negative. That
// table is kept, with this pass's entry ranked in as a new time is (and
// dropped when it no longer beats rank 10). Anything else (an emptied or cut
// file, bytes no program writes) is written over with this pass's table. A
// file that is gone, or is no longer the table, fails as a missing file; a
// lock not had as a drive not ready. A failure that the trap would pass over
// leaves a new time unsaved without a word: it fails as a write-protected
// disk instead.
SaveDecision decideSave(const std::string& loaded, const SaveFinding& finding,
                        const BestTimesTable& table, int newEntryRank);

// The code a save that failed with code reports: a silent one becomes a
// write-protected disk when the save carried a new time (newEntryRank != 0).
int saveFailureCode(int code, int newEntryRank);

// Whether bytes are a table a program could have written: ten records, their
// times in rank order, none negative.
bool writtenByAProgram(const std::string& bytes);

}  // namespace toetsrap
