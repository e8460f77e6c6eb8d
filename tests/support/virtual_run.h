// Runs a piece of the program on the virtual machine and tells how it came to
// an end, so that no test writes its own catch of the machine's stops.
#pragma once

#include <functional>

namespace toetsrap::testing {

enum class RunEnd {
  returned,       // the procedure came back
  endedProgram,   // it called endProgram
  waitingForKey,  // it waits for a key that no script or typist will type
  timeLimit,      // virtual time passed the limit the test set
};

struct RunOutcome {
  RunEnd end = RunEnd::returned;
  int status = 0;  // the exit status, when the program ended
};

RunOutcome runOnVirtualMachine(const std::function<void()>& procedure);

}  // namespace toetsrap::testing
