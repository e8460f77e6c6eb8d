// What the keyboard, the waits and the end share inside the shell: an event
// point delivers a due timer event and shows the screen.
#pragma once

#include "shell/shell.h"

namespace toetsrap {

// Runs the timer handler when the event is On and due, and not in its handler.
void deliverDueEvent(Shell& p);
// When the next timer event is due, or kNoDeadline when none will be delivered.
Subticks timerDeadline(Shell& p);
// Hands the cell buffer to the machine.
void presentScreen(Shell& p);

}  // namespace toetsrap
