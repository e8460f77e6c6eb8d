// The program's random source: a 32-bit linear congruential generator.
#pragma once

#include "shell/console/program.h"

namespace toetsrap {

// Next value in [0, 1) with 31 bits of resolution.
double nextRandom(Program& p);
// Seeds the state with the bit pattern of the float that holds the seconds.
void seedRandom(Program& p, double clockSeconds);

}  // namespace toetsrap
