// The program's time. A clock tick is 65536 periods of the PC timer's
// 1193180 Hz input; the console keeps time in 1/32 tick so that a tone of a
// fraction of a tick still lands on the clock. Every conversion goes through
// these two durations.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace toetsrap {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<65536, 1193180>>;
using Subticks = std::chrono::duration<std::int64_t, std::ratio<65536, 1193180 * 32>>;
// Real-valued ticks, for the program's own waits and tone lengths.
using TicksReal = std::chrono::duration<double, Ticks::period>;

// 32
inline constexpr std::int64_t kSubticksPerTick = Subticks{Ticks{1}}.count();
// 18.20648193359375
inline constexpr double kTicksPerSecond = TicksReal{std::chrono::seconds{1}}.count();

static_assert(kTicksPerSecond == 18.20648193359375);

// Real time on the program's clock, rounded down; exact, and without
// overflow for any span a run can last.
constexpr Subticks toSubticks(std::chrono::nanoseconds real) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  using Period = Subticks::period;  // seconds per subtick, num / den
  const std::int64_t seconds = real.count() / kNsPerSecond;
  const std::int64_t restNs = real.count() % kNsPerSecond;
  const std::int64_t scaled = seconds * Period::den;
  return Subticks{scaled / Period::num +
                  ((scaled % Period::num) * kNsPerSecond + restNs * Period::den) /
                      (Period::num * kNsPerSecond)};
}

// The first nanosecond of real time at which the clock shows time.
constexpr std::chrono::nanoseconds toRealTime(Subticks time) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  using Period = Subticks::period;
  const std::int64_t whole = time.count() / Period::den;
  const std::int64_t rest = time.count() % Period::den;
  const std::int64_t restNs = (rest * Period::num * kNsPerSecond + Period::den - 1) / Period::den;
  return std::chrono::nanoseconds{whole * Period::num * kNsPerSecond + restNs};
}

// A time of the program's clock in seconds, as the program shows and seeds it.
constexpr double inSeconds(TicksReal time) { return std::chrono::duration<double>(time).count(); }

}  // namespace toetsrap
