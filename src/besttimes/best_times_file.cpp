// Temporary stand-in until this screen lands; not the real behaviour.
#include "besttimes/best_times_file.h"

namespace toetsrap {

void loadBestTimes(Program&) {}
void saveBestTimes(Program&) {}

}  // namespace toetsrap
