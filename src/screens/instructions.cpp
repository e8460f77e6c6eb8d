// Temporary stand-in until this screen lands; not the real behaviour.
#include "screens/instructions.h"

namespace toetsrap {

void showInstructions(Program&) {}

}  // namespace toetsrap
