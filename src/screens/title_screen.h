// The animated title screen shown once at start.
#pragma once

#include <array>
#include <string>

#include "shell/shell.h"

namespace toetsrap {

// Returns on a space; ends the program on Esc.
void showTitleScreen(Shell& p);

// The seven 78-character rows of the block-letter banner (full blocks, code 219,
// on blanks), as written at column 2 of rows 11 to 17.
const std::array<std::string, 7>& titleBanner();

}  // namespace toetsrap
