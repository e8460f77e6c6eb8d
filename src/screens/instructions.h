// The instructions page, left with Esc.
#pragma once

#include "shell/shell.h"

namespace toetsrap {

void showInstructions(Shell& p);

}  // namespace toetsrap
