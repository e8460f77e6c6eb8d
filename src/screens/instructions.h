// The instructions page, left with Esc.
#pragma once

#include "shell/console/program.h"

namespace toetsrap {

void showInstructions(Program& p);

}  // namespace toetsrap
