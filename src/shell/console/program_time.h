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

}  // namespace toetsrap
