// The best-times pass after a completed test.
#pragma once

#include "shell/program.h"

namespace toetsrap {

void rankFinishedTest(Program& p);
// Exchange sort of ranks 1-10 by seconds.
void sortBestTimes(Program& p);

}  // namespace toetsrap
