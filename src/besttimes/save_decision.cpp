// The save's decision: write this pass's table, merge it into another
// program's, or report why neither can be done.
#include "besttimes/save_decision.h"

#include <algorithm>

#include "besttimes/failure_trap.h"

namespace toetsrap {

int saveFailureCode(int code, int newEntryRank) {
  return newEntryRank != 0 && !isDiskFailure(code) ? kDiskWriteProtected : code;
}

SaveDecision decideSave(const std::optional<std::string>& loaded, const SaveFinding& finding,
                        const BestTimesTable& table, int newEntryRank) {
  switch (finding.found) {
    case SaveFound::missing:
    case SaveFound::notTheTable:
      return SaveDecision{kFileNotFound};
    case SaveFound::busy:
      return SaveDecision{kDiskNotReady};
    case SaveFound::failed:
      return SaveDecision{saveFailureCode(finding.code, newEntryRank)};
    case SaveFound::table:
      break;
  }
  const std::string& bytes = finding.bytes;
  if (!loaded || bytes == *loaded || bytes.size() < static_cast<std::size_t>(kTableBytes))
    return SaveDecision{0, table, false};

  // Another program saved since the load: its table is kept, with this
  // pass's entry ranked into it as a new time is.
  SaveDecision merged{0, {}, true};
  for (int k = 1; k <= kRecords; ++k) {
    BestTimeRecord record{};
    std::copy_n(bytes.begin() + (k - 1) * kRecordBytes, kRecordBytes, record.begin());
    merged.table[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
  }
  if (newEntryRank != 0) admitBestTime(merged.table, table[newEntryRank]);
  return merged;
}

}  // namespace toetsrap
