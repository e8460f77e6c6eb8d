// The dotted frame that every screen but the typing test shares.
#pragma once

#include "shell/program.h"

namespace toetsrap {

// Clears the screen and draws the dotted header band of rows 1-6.
void drawFrameTop(Program& p);
// The whole frame with the title line on row 4.
void drawFramedScreen(Program& p);

}  // namespace toetsrap
