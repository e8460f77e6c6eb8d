// Temporary stand-in until this screen lands; not the real behaviour.
#include "typing/test_screen.h"

namespace toetsrap {

void drawTestScreen(Program&) {}

}  // namespace toetsrap
