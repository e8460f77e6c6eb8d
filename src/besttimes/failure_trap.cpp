// Temporary stand-in until this screen lands; not the real behaviour.
#include "besttimes/failure_trap.h"

namespace toetsrap {

void failureTrap(Program&, int) {}
void showFailureScreen(Program&) {}

}  // namespace toetsrap
