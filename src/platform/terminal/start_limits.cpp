// The start-up checks of the process limits, run before anything that a tight
// limit could crash, each refusal with its own reason.
#include "platform/terminal/start_limits.h"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace toetsrap {

bool runMemoryAvailable() {
  void* probe =
      mmap(nullptr, kRunMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, kRunMemoryBytes);
  return true;
}

StackRoom mainThreadStackRoom() {
  StackRoom room;
  rlimit limit{};
  if (gettid() != getpid() || getrlimit(RLIMIT_STACK, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY)
    return room;
  room.limitBytes = static_cast<std::size_t>(limit.rlim_cur);
  // The kernel puts the program's file name at the very top of the stack.
  // The frame's address, not a local's: the address sanitizer may keep
  // locals on a stack of its own.
  const auto top = static_cast<std::uintptr_t>(getauxval(AT_EXECFN));
  const auto now = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (top > now) room.usedBytes = static_cast<std::size_t>(top - now);
  return room;
}

}  // namespace toetsrap
