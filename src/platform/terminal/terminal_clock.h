// The program's clock on the monotonic clock: 1/32 ticks since the machine
// started, standing still while held (the terminal too small, the program
// suspended), so that held time is never the program's. The program thread
// holds and releases it; any thread may read nowSubticks (the tone device's
// does), which never sees the hold half made.
#pragma once

#include <cstdint>
#include <mutex>

#include "shell/program_time.h"

namespace toetsrap {

class TerminalClock {
 public:
  TerminalClock();  // the origin is now

  static std::int64_t monotonicNs();
  Subticks nowSubticks() const;
  // Real milliseconds since the origin, held time included: the key decoder's time.
  std::int64_t nowMs() const;
  Ticks ticksSinceMidnightAtOrigin() const { return midnightTicks_; }

  void hold(bool hold);
  // The rest: on the program thread only.
  bool held() const { return holdStartNs_ >= 0; }
  // The first monotonic nanosecond at which the clock shows deadline.
  std::int64_t wakeNsFor(Subticks deadline) const;
  // The monotonic nanosecond of a time in nowMs's count.
  std::int64_t nsOfMs(std::int64_t ms) const;

 private:
  std::int64_t originNs_ = 0;  // real time; nowMs() counts from here
  // Written under the lock, by the program thread only; read under it by the
  // others. Taken inside the tone device's mutex (audio_tone_device.h): never
  // call the tone device while holding it.
  mutable std::mutex lock_;
  std::int64_t heldNs_ = 0;  // time excluded from the program's clock
  std::int64_t holdStartNs_ = -1;
  Ticks midnightTicks_{};
};

}  // namespace toetsrap
