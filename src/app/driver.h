// The program's entry point and main loop.
#pragma once

#include "app/program.h"
#include "shell/machine.h"

namespace toetsrap {

// Puts the console into the state every screen expects; installs the trap.
void applyStartupSettings(Program& program);
// Start-up, title screen and the main loop; leaves only through endProgram.
[[noreturn]] void runDriver(Program& program);
// Runs the whole program on a machine and returns its exit status.
int runToetsrap(Machine& machine);

}  // namespace toetsrap
