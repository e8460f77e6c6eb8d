// One typing test: 60 random words typed letter by letter against the clock.
#pragma once

#include "shell/shell.h"
#include "typing/typing_state.h"

namespace toetsrap {

// Runs a test on the freshly drawn test screen; sets testDuration when
// completed, abandonFlag on Esc.
void runTypingTest(Shell& p, TypingState& typing);

}  // namespace toetsrap
