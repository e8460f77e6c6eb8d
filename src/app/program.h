// The one object of a run: every room's state with the shell they share.
// Every test makes a fresh one.
#pragma once

#include <cstdint>

#include "besttimes/best_times_state.h"
#include "typing/typing_state.h"

namespace toetsrap {

struct Program : TypingProgram, BestTimesProgram {
  explicit Program(Machine& m) : Shell(m), TypingProgram(m), BestTimesProgram(m) {}

  std::int16_t menuChoice = 0;
};

}  // namespace toetsrap
