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
// (the limit of other threads is fixed when they are made). Asks for so
// little stack that it can run first in main, before anything a tight limit
// could crash.
StackRoom mainThreadStackRoom();
// Whether the room leaves kRunStackBytes for a run.
bool runStackAvailable(const StackRoom& room);

// Runs task on a stack of kRunStackBytes of its own, in the calling thread:
// the words of a refusal under a stack limit too small for the locale and the
// message. False when no such stack could be had. Before the signal handlers
// are set up only.
bool runOnStackOfItsOwn(void (*task)(void*), void* argument);

// The descriptors a best-times pass opens at once at most: the look at the
// name and the file, and the directories on the way of a link (six of them).
inline constexpr int kPassDescriptors = 8;
// The descriptors the machine opens once the start's checks are done: the
// copy of standard error kept while the terminal is the program's.
inline constexpr int kLaterDescriptors = 1;
// What the sound device's stream holds while it plays, with room: six
// through PulseAudio's client (its socket, a memfd and two pipes), fewer on
// a card of the computer's own.
inline constexpr int kSoundDescriptors = 8;

struct DescriptorRoom {
  bool enough = true;
  long limit = 0;   // the soft limit of open files
  long needed = 0;  // what the run needs, counted with what is open now
};
// Whether count more descriptors can be had beside those open now.
DescriptorRoom descriptorsAvailable(int count);

}  // namespace toetsrap
