// The tone device's next step decided from the queue and the clock alone, so
// that it is tested on virtual time without any sound device.
#include "platform/audio/burst_plan.h"

namespace toetsrap {

Subticks startOf(const ScheduledTone& tone) { return tone.start; }
Subticks endOf(const ScheduledTone& tone) { return tone.start + tone.length; }

std::size_t joinedRun(std::span<const ScheduledTone> queue) {
  std::size_t count = queue.empty() ? 0 : 1;
  while (count < queue.size() && startOf(queue[count]) == endOf(queue[count - 1])) ++count;
  return count;
}

BurstStep nextBurstStep(std::span<const ScheduledTone> queue, Subticks now) {
  const std::size_t run = joinedRun(queue);
  if (startOf(queue.front()) > now) return {BurstStep::Kind::wait, startOf(queue.front()), 0};
  // A run that is over by far is stale; one that is late sounds whole from now.
  if (endOf(queue[run - 1]) + kLongestLate < now) return {BurstStep::Kind::drop, {}, run};
  return {BurstStep::Kind::play, {}, run};
}

}  // namespace toetsrap
