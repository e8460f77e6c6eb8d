// The one object of a run: the shell and each room's state beside it, so a
// procedure's parameters say which state it touches. Every test makes a
// fresh one.
#pragma once

#include <cstdint>

#include "besttimes/best_times_state.h"
#include "shell/shell.h"
#include "typing/typing_state.h"

namespace toetsrap {

struct Program {
  explicit Program(Machine& m) : shell(m) {}

  Shell shell;
  TypingState typing;
  BestTimesState bestTimes;
  std::int16_t menuChoice = 0;
};

}  // namespace toetsrap
