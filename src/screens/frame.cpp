// Temporary stand-in until this screen lands; not the real behaviour.
#include "screens/frame.h"

namespace toetsrap {

void drawFrameTop(Program&) {}
void drawFramedScreen(Program&) {}

}  // namespace toetsrap
