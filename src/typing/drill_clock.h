// The test clock's one-second handler.
#pragma once

#include "shell/console/program.h"

namespace toetsrap {

// Timer-event handler while a test runs: advances and shows the clock and the average.
void onClockTick(Program& p);

}  // namespace toetsrap
