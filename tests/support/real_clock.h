// The program clock on real time, for tests and benchmarks of the tone device:
// the time since it was made, optionally running faster or slower.
#pragma once

#include <chrono>
#include <thread>

#include "shell/machine.h"

namespace toetsrap::testing {

struct RealClock {
  using Clock = std::chrono::steady_clock;
  double rate = 1.0;
  Clock::time_point origin = Clock::now();
  Subticks nowSubticks() const {
    return std::chrono::floor<Subticks>(std::chrono::duration<double>(Clock::now() - origin) *
                                        rate);
  }
  void sleepUntilSubtick(Subticks time) const {
    const std::chrono::duration<double> elapsed = time / rate;
    std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(elapsed));
  }
};

}  // namespace toetsrap::testing
