// The process limits a run needs before it starts: a limit too tight would
// otherwise end the start in a crash that says nothing true.
#pragma once

#include <cstddef>

namespace toetsrap {

// The heap a whole run uses at most, with room: a run keeps some 240 KiB.
inline constexpr std::size_t kRunMemoryBytes = std::size_t{1} << 20;
// The stack the program thread needs besides its arguments and environment,
// with room: reading the terminal's terminfo entry takes some 110 KiB.
inline constexpr std::size_t kRunStackBytes = std::size_t{256} << 10;

// Whether kRunMemoryBytes can be had now. Touches no heap, so that it can
// answer where even a failed allocation could not be reported.
bool runMemoryAvailable();

struct StackRoom {
  std::size_t limitBytes = 0;  // the stack size limit; 0 when there is none
  std::size_t usedBytes = 0;   // taken already, by the arguments and the environment
};
// The stack limit of the calling thread, where it is the process's first
// (the limit of other threads is fixed when they are made).
StackRoom mainThreadStackRoom();

}  // namespace toetsrap
