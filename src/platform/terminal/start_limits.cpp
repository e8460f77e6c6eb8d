// The start-up checks of the process limits, run before anything that a tight
// limit could crash, each refusal with its own reason.
#include "platform/terminal/start_limits.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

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

bool runStackAvailable(const StackRoom& room) {
  return room.limitBytes == 0 || room.limitBytes >= room.usedBytes + kRunStackBytes;
}

bool runOnStackOfItsOwn(void (*task)(void*), void* argument) {
  // A handler of a signal raised here runs on the alternate stack, and the
  // switch itself takes a few hundred bytes of the thread's own: less than a
  // new thread's start. A handler of a raised signal may call any function.
  static void (*pendingTask)(void*);
  static void* pendingArgument;
  static bool ran;
  void* stack = mmap(nullptr, kRunStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  pendingTask = task;
  pendingArgument = argument;
  ran = false;
  const stack_t alternate{stack, 0, kRunStackBytes};
  stack_t previousStack{};
  struct sigaction action = {};
  // Once only: a signal that was already waiting comes at the unblock below.
  action.sa_handler = [](int) {
    if (ran) return;
    ran = true;
    pendingTask(pendingArgument);
  };
  action.sa_flags = SA_ONSTACK;
  sigfillset(&action.sa_mask);
  struct sigaction previousAction = {};
  // The caller's mask, inherited through exec, may block the signal: it is
  // let through for the raise alone.
  sigset_t signal{};
  sigemptyset(&signal);
  sigaddset(&signal, SIGUSR1);
  sigset_t previousMask{};
  if (sigaltstack(&alternate, &previousStack) == 0 &&
      sigaction(SIGUSR1, &action, &previousAction) == 0) {
    if (sigprocmask(SIG_UNBLOCK, &signal, &previousMask) == 0) {
      if (!ran) raise(SIGUSR1);
      sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    }
    sigaction(SIGUSR1, &previousAction, nullptr);
  }
  sigaltstack(&previousStack, nullptr);
  munmap(stack, kRunStackBytes);
  return ran;
}

DescriptorRoom descriptorsAvailable(int count) {
  DescriptorRoom room;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return room;
  room.limit = static_cast<long>(limit.rlim_cur);
  // The probe takes the lowest free descriptors: when it falls short, every
  // one under the limit is taken.
  std::vector<int> probe;
  while (static_cast<int>(probe.size()) < count) {
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    probe.push_back(fd);
  }
  for (const int fd : probe) close(fd);
  const int taken = static_cast<int>(probe.size());
  room.enough = taken == count;
  room.needed = room.enough ? 0 : room.limit + (count - taken);
  return room;
}

}  // namespace toetsrap
