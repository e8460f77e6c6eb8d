// Temporary stand-in until this screen lands; not the real behaviour.
#include "typing/test_clock.h"

namespace toetsrap {

void onClockTick(Program&) {}
void playErrorTone(Program&) {}

}  // namespace toetsrap
