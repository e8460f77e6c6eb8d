// Temporary stand-in until this screen lands; not the real behaviour.
#include "besttimes/best_times_display.h"

namespace toetsrap {

void showBestTimes(Program&) {}
void waitForSpaceOrEsc(Program&) {}

}  // namespace toetsrap
