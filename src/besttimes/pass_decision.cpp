// The pass's two decisions: what follows the load, and what follows the save.
#include "besttimes/pass_decision.h"

#include <string>

#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"
#include "besttimes/save_decision.h"

namespace toetsrap {

namespace {

// A failure that leaves the player without the file's table is told, whatever its kind.
int toldCode(int code) { return isDiskFailure(code) ? code : kDiskWriteProtected; }

}  // namespace

PassStart decideAfterLoad(const LoadOutcome& loaded, std::int32_t testDuration) {
  if (loaded.found == LoadFound::none) return PassStart{toldCode(loaded.code)};
  PassStart start{0, loaded.table, 0, loaded.found == LoadFound::whole};
  // The pass keeps track of the entry it admitted, so that a stored name that
  // happens to begin with the marker is never taken for it.
  start.newEntryRank =
      admitBestTime(start.table, BestTimeEntry{std::string(newEntryMarker), testDuration});
  if (start.newEntryRank != 0 && !start.save) return PassStart{toldCode(loaded.code)};
  return start;
}

PassEnd decideAfterSave(const SaveOutcome& saved, int newEntryRank) {
  const int failure = saveFailureCode(saved.code, newEntryRank);
  // A failure of a save without a new time loses nothing; the trap tells of
  // the disk kinds alone.
  if (failure != 0 && (newEntryRank != 0 || isDiskFailure(failure))) return PassEnd{failure};
  PassEnd end{failure};
  if (newEntryRank != 0 && saved.newEntryRank == 0) end.entryDropped = true;
  if (saved.merged) {
    end.redraw = true;
    end.table = saved.table;
  }
  return end;
}

}  // namespace toetsrap
