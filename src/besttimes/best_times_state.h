// The best times' own state: the table, the pass's failure flag and where
// the file lies.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <fcntl.h>

#include "besttimes/record/best_time_record.h"

namespace toetsrap {

struct BestTimeEntry {
  std::string name;  // at most 15 bytes, code page 437
  std::int32_t seconds = 0;
};

struct BestTimesState {
  std::array<BestTimeEntry, kRecords + 1> bestTimesTable{};  // ranks 1-10; entry 0 unused
  std::int16_t bestTimesFailed = 0;
  // Directory that holds the best-times file: the current one for users; a
  // test points it at its own scratch directory.
  int bestTimesDirFd = AT_FDCWD;
};

// The ten ranks of a table, 1-10; entry 0 unused.
using BestTimesTable = decltype(BestTimesState::bestTimesTable);

}  // namespace toetsrap
