// The animated title screen shown once at start.
#pragma once

#include "shell/program.h"

namespace toetsrap {

// Returns on a space; ends the program on Esc.
void showTitleScreen(Program& p);

}  // namespace toetsrap
