// The main menu: 1 test, 2 instructions, 9 quit.
#pragma once

#include <cstdint>

#include "shell/shell.h"

namespace toetsrap {

// Stores 1, 2 or 9 into choice once such a key arrives.
void runMainMenu(Shell& p, std::int16_t& choice);

}  // namespace toetsrap
