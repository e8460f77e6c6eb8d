/*
 * Calls the procedure and turns the three stops that arrive as exceptions into a RunOutcome; an
 * exception of another type passes on to the caller.
 */
#include "support/virtual_run.h"

#include "platform/virtual/virtual_machine.h"
#include "shell/machine.h"

namespace toetsrap::testing {

RunOutcome runOnVirtualMachine(const std::function<void()>& procedure) {
  try {
    procedure();
    return {RunEnd::returned, 0};
  } catch (const ProgramEnd& end) {
    return {RunEnd::endedProgram, end.status};
  } catch (const VirtualIdle&) {
    return {RunEnd::waitingForKey, 0};
  } catch (const VirtualTimeLimit&) {
    return {RunEnd::timeLimit, 0};
  }
}

}  // namespace toetsrap::testing
