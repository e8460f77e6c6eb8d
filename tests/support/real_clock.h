// The program clock on real time, for tests and benchmarks of the tone device:
// 1/32 ticks since it was made, optionally running faster or slower.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "shell/console/machine.h"

namespace toetsrap::testing {

struct RealClock {
  using Clock = std::chrono::steady_clock;
  double rate = 1.0;
  Clock::time_point origin = Clock::now();
  std::int64_t nowSubticks() const {
    const std::chrono::duration<double> elapsed = Clock::now() - origin;
    return static_cast<std::int64_t>(elapsed.count() * rate * kSubticksPerSecond);
  }
  void sleepUntilSubtick(std::int64_t subtick) const {
    const std::chrono::duration<double> elapsed(static_cast<double>(subtick) / kSubticksPerSecond /
                                                rate);
    std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(elapsed));
  }
};

}  // namespace toetsrap::testing
