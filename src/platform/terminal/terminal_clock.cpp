// The monotonic clock read as program ticks, with the hold that keeps
// suspended or too-small time out of the program's time.
#include "platform/terminal/terminal_clock.h"

#include <time.h>

#include <chrono>

#include "shell/machine.h"

namespace toetsrap {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;

Ticks ticksSinceMidnightNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(wall.tv_nsec) / kNsPerSecond;
  // Rounded down to a whole tick; the remainder keeps the result within one day.
  return std::chrono::floor<Ticks>(std::chrono::duration<double>(seconds)) % kTicksPerDay;
}

}  // namespace

TerminalClock::TerminalClock() {
  originNs_ = monotonicNs();
  midnightTicks_ = ticksSinceMidnightNow();
}

std::int64_t TerminalClock::monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

// Held from 5 s to 8 s after the origin, it gives 5 s throughout the hold and 7 s at 10 s.
Subticks TerminalClock::nowSubticks() const {
  // Read under the lock, so a release cannot fall between the reading and
  // the sum and turn the clock back.
  const std::lock_guard<std::mutex> reading(lock_);
  const std::int64_t elapsedNs =
      (holdStartNs_ >= 0 ? holdStartNs_ : monotonicNs()) - originNs_ - heldNs_;
  return toSubticks(std::chrono::nanoseconds{elapsedNs});
}

std::int64_t TerminalClock::nowMs() const { return (monotonicNs() - originNs_) / kNsPerMs; }

void TerminalClock::hold(bool hold) {
  if (hold == held()) return;
  const std::int64_t now = monotonicNs();
  const std::lock_guard<std::mutex> change(lock_);
  if (hold) {
    holdStartNs_ = now;
  } else {
    // Both fields change under one lock; a reader between them would subtract this hold while
    // still frozen at its start.
    heldNs_ += now - holdStartNs_;
    holdStartNs_ = -1;
  }
}

// Leaves out a hold in progress, whose length is not yet known; waitUntil asks only while the
// clock runs.
std::int64_t TerminalClock::wakeNsFor(Subticks deadline) const {
  return originNs_ + heldNs_ + toRealTime(deadline).count();
}

// Held time is not added, because nowMs does not subtract it.
std::int64_t TerminalClock::nsOfMs(std::int64_t ms) const { return originNs_ + ms * kNsPerMs; }

}  // namespace toetsrap
