// The program-wide failure trap and its error recovery screen.
#pragma once

#include "shell/program.h"

namespace toetsrap {

// The five disk failure codes that bring up the error recovery screen.
inline constexpr int kFileNotFound = 53;
inline constexpr int kDiskFull = 61;
inline constexpr int kDiskWriteProtected = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;

// Entered with the code of every reported failure; returns so the program
// goes on with the step after the failed one.
void failureTrap(Program& p, int code);
void showFailureScreen(Program& p);

}  // namespace toetsrap
