// The save's decision: write this pass's table, merge it into another
// program's, or report why neither can be done.
#include "besttimes/save_decision.h"

#include <algorithm>

#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"

namespace toetsrap {

namespace {

BestTimesTable tableOfBytes(const std::string& bytes) {
  BestTimesTable table{};
  for (int k = 1; k <= kRecords; ++k) {
    BestTimeRecord record{};
    std::copy_n(bytes.begin() + (k - 1) * kRecordBytes, kRecordBytes, record.begin());
    table[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
  }
  return table;
}

}  // namespace

int saveFailureCode(int code, int newEntryRank) {
  return newEntryRank != 0 && code != 0 && !isDiskFailure(code) ? kDiskWriteProtected : code;
}

bool writtenByAProgram(const std::string& bytes) {
  if (bytes.size() < static_cast<std::size_t>(kTableBytes)) return false;
  const BestTimesTable table = tableOfBytes(bytes);
  for (int k = 1; k <= kRecords; ++k) {
    if (table[k].seconds < 0) return false;
    if (k > 1 && table[k].seconds < table[k - 1].seconds) return false;
  }
  return true;
}

SaveDecision decideSave(const std::string& loaded, const SaveFinding& finding,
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
  if (bytes == loaded || !writtenByAProgram(bytes))
    return SaveDecision{0, table, false, newEntryRank};

  // Another program saved since the load: its table is kept, with this
  // pass's entry ranked into it as a new time is.
  SaveDecision merged{0, tableOfBytes(bytes), true, 0};
  if (newEntryRank != 0) merged.newEntryRank = admitBestTime(merged.table, table[newEntryRank]);
  return merged;
}

}  // namespace toetsrap
