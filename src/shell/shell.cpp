// The two ways out of a step: a failure, which the program passes over, and
// the end of the program.
#include "shell/console.h"

#include "shell/event_point.h"

namespace toetsrap {

void reportFailure(Shell& p, int code) {
  ++p.failuresReported;
  p.lastFailure = code;
}

void presentScreen(Shell& p) { p.console.machine.present(p.console.screen); }

void endProgram(Shell& p) {
  presentScreen(p);
  throw ProgramEnd{0};
}

}  // namespace toetsrap
