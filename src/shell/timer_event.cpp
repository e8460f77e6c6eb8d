// The tick clock, the waits on it and the one timer event with On, Held and
// Off.
#include "shell/console.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/event_point.h"

namespace toetsrap {

// Rounds to the nearest tick: 1 s is 18.2 ticks and becomes 18, 5 s becomes 91. Anything under
// half a tick becomes zero.
Ticks secondsToTicks(double seconds) {
  return std::chrono::round<Ticks>(std::chrono::duration<double>(seconds));
}

Ticks currentTick(Shell& p) { return std::chrono::floor<Ticks>(p.console.machine.nowSubticks()); }

namespace {

// Counts due periods into the one pending event; several collapse into one.
void updateTimer(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off || c.timerPeriod <= Ticks::zero()) return;
  const Ticks now = currentTick(p);
  if (now < c.timerNextDue) return;
  c.timerPending = true;
  // Steps past all missed periods at once and keeps the phase: with a period of 18, due at 100 and
  // now 140, periods is 3 and the next due tick is 154, always later than now.
  const std::int64_t periods = (now - c.timerNextDue) / c.timerPeriod + 1;
  c.timerNextDue += periods * c.timerPeriod;
}

}  // namespace

// An event point: runs the handler when the event is on and due.
void deliverDueEvent(Shell& p) {
  Console& c = p.console;
  updateTimer(p);
  if (c.timerState != TimerState::On || !c.timerPending || c.timerInHandler ||
      c.timerHandler == nullptr)
    return;
  // Cleared before the call, so a period that falls due while the handler runs can become pending
  // again; timerInHandler keeps event points inside the handler from nesting it.
  c.timerPending = false;
  c.timerInHandler = true;
  c.timerHandler();
  c.timerInHandler = false;
}

Subticks timerDeadline(Shell& p) {
  const Console& c = p.console;
  if (c.timerState != TimerState::On || c.timerInHandler || c.timerHandler == nullptr ||
      c.timerPeriod <= Ticks::zero())
    return kNoDeadline;
  return c.timerNextDue;
}

void waitSeconds(Shell& p, double seconds) {
  // Written as a negated range so that NaN is refused too.
  if (!(seconds >= 0 && seconds <= 86400)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  const Ticks target = currentTick(p) + secondsToTicks(seconds);
  for (;;) {
    deliverDueEvent(p);
    presentScreen(p);
    if (currentTick(p) >= target) break;
    // Wakes at the timer's deadline if that comes before the target, so the handler keeps running
    // during a long wait.
    p.console.machine.waitUntil(std::min<Subticks>(target, timerDeadline(p)), false);
  }
}

void showScreenNow(Shell& p) {
  deliverDueEvent(p);
  presentScreen(p);
  p.console.machine.waitUntil(p.console.machine.nowSubticks(), false);
}

double clockSeconds(Shell& p) {
  return inSeconds((p.console.machine.ticksSinceMidnightAtOrigin() + currentTick(p)) %
                   kTicksPerDay);
}

void armTimerEvent(Shell& p, double seconds, TimerHandler handler) {
  const Ticks period = secondsToTicks(seconds);
  if (period <= Ticks::zero() || handler == nullptr) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  Console& c = p.console;
  c.timerHandler = std::move(handler);
  c.timerPeriod = period;
  c.timerNextDue = currentTick(p) + period;
  // Arming leaves timerState alone; if it is Off, the next On or Hold starts from this full
  // period.
  c.timerRemaining = period;
  c.timerPending = false;
}

namespace {
// Leaving Off: the countdown goes on from where it stopped.
void resumeCountdown(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off) c.timerNextDue = currentTick(p) + c.timerRemaining;
}
}  // namespace

void timerEventOn(Shell& p) {
  resumeCountdown(p);
  p.console.timerState = TimerState::On;
  // An event that fell due while Held is delivered here at once.
  deliverDueEvent(p);
}

void timerEventHold(Shell& p) {
  updateTimer(p);
  resumeCountdown(p);
  p.console.timerState = TimerState::Held;
}

void timerEventOff(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off) return;
  // Moves timerNextDue past now first, so the saved countdown is at least one tick. Due at 118 and
  // switched off at 110 leaves 8; On at 500 is then due at 508.
  updateTimer(p);
  c.timerRemaining = c.timerNextDue - currentTick(p);
  c.timerPending = false;
  c.timerState = TimerState::Off;
}

}  // namespace toetsrap
