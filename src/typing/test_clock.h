// The test clock's one-second handler and the shared error tone.
#pragma once

#include "shell/program.h"

namespace toetsrap {

// Timer-event handler while a test runs: advances and shows the clock and the average.
void onClockTick(Program& p);
// 200 Hz for 2 ticks: the answer to a key a screen does not accept.
void playErrorTone(Program& p);

}  // namespace toetsrap
