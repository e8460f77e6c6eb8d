// The best-times screen, the name entry and the closing prompt.
#pragma once

#include "shell/program.h"

namespace toetsrap {

void showBestTimes(Program& p);
void waitForSpaceOrEsc(Program& p);

}  // namespace toetsrap
