// The test clock's one-second handler.
#pragma once

#include "shell/shell.h"
#include "typing/typing_state.h"

namespace toetsrap {

// Timer-event handler while a test runs: advances and shows the clock and the average.
void onClockTick(Shell& p, TypingState& typing);

}  // namespace toetsrap
