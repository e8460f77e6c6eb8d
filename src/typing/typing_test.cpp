// Temporary stand-in until this screen lands; not the real behaviour.
#include "typing/typing_test.h"

namespace toetsrap {

void runTypingTest(Program& p) { p.abandonFlag = 1; }

}  // namespace toetsrap
