// Temporary stand-in until this screen lands; not the real behaviour.
#include "besttimes/result_ranking.h"

namespace toetsrap {

void rankFinishedTest(Program&) {}
void sortBestTimes(Program&) {}

}  // namespace toetsrap
