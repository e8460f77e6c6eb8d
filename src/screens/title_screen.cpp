// Temporary stand-in until this screen lands; not the real behaviour.
#include "screens/title_screen.h"

namespace toetsrap {

void showTitleScreen(Program&) {}

}  // namespace toetsrap
