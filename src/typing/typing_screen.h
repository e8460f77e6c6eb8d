// The typing-test screen: bars, boxes and the zeroed fields.
#pragma once

#include "shell/shell.h"

namespace toetsrap {

// Clears the screen and draws the test screen with every field at 0.
void drawTestScreen(Shell& p);

}  // namespace toetsrap
