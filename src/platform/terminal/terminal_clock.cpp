#include "platform/terminal/terminal_clock.h"

#include <time.h>

#include "shell/console/machine.h"

namespace toetsrap {

namespace {

// Exactly 1193182 / 65536 ticks a second: subticks = ns * 1193182 / (2048 * 10^9).
constexpr std::int64_t kTickNumerator = 1193182;
constexpr std::int64_t kSubtickDenominatorPerSecond = 2048;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t ticksSinceMidnightNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(wall.tv_nsec) / kNsPerSecond;
  return static_cast<std::int64_t>(seconds * kTicksPerSecond) % kTicksPerDay;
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

std::int64_t TerminalClock::nowSubticks() const {
  const std::int64_t elapsedNs =
      (holdStartNs_ >= 0 ? holdStartNs_ : monotonicNs()) - originNs_ - heldNs_;
  // Split so that nothing overflows: whole seconds, then the rest.
  const std::int64_t seconds = elapsedNs / kNsPerSecond;
  const std::int64_t restNs = elapsedNs % kNsPerSecond;
  const std::int64_t scaled = seconds * kTickNumerator;
  const std::int64_t whole = scaled / kSubtickDenominatorPerSecond;
  const std::int64_t carry = scaled % kSubtickDenominatorPerSecond;
  return whole + (carry * kNsPerSecond + restNs * kTickNumerator) /
                     (kSubtickDenominatorPerSecond * kNsPerSecond);
}

std::int64_t TerminalClock::nowMs() const { return (monotonicNs() - originNs_) / kNsPerMs; }

void TerminalClock::hold(bool hold) {
  if (hold == held()) return;
  const std::int64_t now = monotonicNs();
  if (hold) {
    holdStartNs_ = now;
  } else {
    heldNs_ += now - holdStartNs_;
    holdStartNs_ = -1;
  }
}

std::int64_t TerminalClock::wakeNsFor(std::int64_t deadlineSubticks) const {
  const long double ns = static_cast<long double>(deadlineSubticks) *
                         (kSubtickDenominatorPerSecond * kNsPerSecond) / kTickNumerator;
  return originNs_ + heldNs_ + static_cast<std::int64_t>(ns) + 1;
}

std::int64_t TerminalClock::nsOfMs(std::int64_t ms) const { return originNs_ + ms * kNsPerMs; }

}  // namespace toetsrap
