// The best times' own state: the table, the pass's failure flag and the file
// as the last load found it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
  // The file's first 190 bytes (fewer for a shorter file) as the last load
  // found them; empty when that load did not read all ten records, and then
  // the pass saves nothing. A save that finds other bytes knows that another
  // program has saved meanwhile.
  std::optional<std::string> bestTimesOnDisk;
};

}  // namespace toetsrap
