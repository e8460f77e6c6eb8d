// The program's sounds, each written once: the refusal every screen shares,
// the typing test's wrong key and click, and the fanfare.
#pragma once

#include "shell/shell.h"

namespace toetsrap {

// 200 Hz for 2 ticks: the answer to a key a screen does not accept.
void playErrorTone(Shell& p);
// 200 Hz for 1 tick: a wrong key in a typing test.
void playWrongKeyTone(Shell& p);
// 1000 Hz for 0.1 tick: the test clock's second.
void playClick(Shell& p);
// Seven rising notes from 100 to 700 Hz, queued at once after a completed test.
void playFanfare(Shell& p);

}  // namespace toetsrap
