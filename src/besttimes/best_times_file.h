// The best-times file TOETSRAP.HS: ten 19-byte records, mirrored in bestTimesTable.
#pragma once

#include "shell/program.h"

namespace toetsrap {

void loadBestTimes(Program& p);
void saveBestTimes(Program& p);

}  // namespace toetsrap
