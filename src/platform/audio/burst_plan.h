// What the tone device does next with its queue at a given program time: the
// clock, not the audio buffer, decides when a tone sounds; tones queued back
// to back sound as one burst, so that they join without a gap.
#pragma once

#include <cstddef>
#include <span>

#include "shell/machine.h"
#include "shell/program_time.h"

namespace toetsrap {

// A tone whose end is this far behind the clock (it waited for a slow device)
// is dropped rather than sounded late.
inline constexpr Subticks kLongestLate =
    std::chrono::duration_cast<Subticks>(std::chrono::milliseconds(500));

struct BurstStep {
  enum class Kind { wait, play, drop };
  Kind kind = Kind::wait;
  Subticks until{};       // wait: the program time the first tone is due
  std::size_t count = 0;  // play, drop: this many tones from the front
};

Subticks startOf(const ScheduledTone& tone);
Subticks endOf(const ScheduledTone& tone);

// How many tones from the front follow each other back to back.
std::size_t joinedRun(std::span<const ScheduledTone> queue);

// Never waits on an empty queue: the caller waits for a tone instead.
BurstStep nextBurstStep(std::span<const ScheduledTone> queue, Subticks now);

}  // namespace toetsrap
