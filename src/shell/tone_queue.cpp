// The tone queue: tones start one after another, and a program that plays
// more than the queue holds waits for room.
#include "shell/console.h"

#include <algorithm>
#include <chrono>

namespace toetsrap {

namespace {

constexpr std::size_t kToneQueueDepth = 32;

}  // namespace

void playTone(Shell& p, double frequencyHz, double ticks, ToneKind kind) {
  Console& c = p.console;
  if (!(frequencyHz >= 37 && frequencyHz <= 32767) || !(ticks > 0 && ticks <= 65535)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  const Subticks length = std::max(Subticks{1}, std::chrono::round<Subticks>(TicksReal{ticks}));
  auto dropStarted = [&](Subticks now) {
    while (!c.toneStarts.empty() && c.toneStarts.front() <= now) c.toneStarts.pop_front();
  };
  Subticks now = c.machine.nowSubticks();
  dropStarted(now);
  while (c.toneStarts.size() >= kToneQueueDepth) {
    c.machine.waitUntil(c.toneStarts.front(), false);
    now = c.machine.nowSubticks();
    dropStarted(now);
  }
  const Subticks start = std::max(now, c.toneQueueEnd);
  c.toneStarts.push_back(start);
  c.toneQueueEnd = start + length;
  c.machine.tones().play(ScheduledTone{frequencyHz, start, length, kind});
}

}  // namespace toetsrap
