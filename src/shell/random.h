// The program's random source: a 32-bit linear congruential generator.
#pragma once

#include "shell/shell.h"

namespace toetsrap {

// Next value in [0, 1) with 31 bits of resolution.
double nextRandom(Shell& p);
// Seeds the state with the bit pattern of the float that holds the seconds.
void seedRandom(Shell& p, double clockSeconds);

}  // namespace toetsrap
