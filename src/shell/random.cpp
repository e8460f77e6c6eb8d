// The generator's step and its seed from the clock, the only source of the
// program's randomness so that a test can fix it.
#include "shell/random.h"

#include <bit>
#include <cstdint>

namespace toetsrap {

double nextRandom(Shell& p) {
  p.randomState = p.randomState * 134775813u + 1u;  // wraps modulo 2^32
  return static_cast<double>(p.randomState >> 1) / 2147483648.0;
}

void seedRandom(Shell& p, double clockSeconds) {
  p.randomState = std::bit_cast<std::uint32_t>(static_cast<float>(clockSeconds));
}

}  // namespace toetsrap
