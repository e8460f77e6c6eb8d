// The shown test clock against real time over five minutes: every change of
// the seconds field, read back through tmux, against 18-tick seconds counted
// from the monotonic clock. Reports the worst offset; one tick is 54.9 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kClockSecondS = 18 / 18.20648193359375;

void BM_ShownClockAgainstRealTime(benchmark::State& state) {
  if (!TmuxSession::available()) {
    state.SkipWithError("tmux is not installed here");
    return;
  }
  for (auto _ : state) {
    ScratchDirectory scratch;
    TmuxSession s(TOETSRAP_BINARY, scratch.path().string());
    if (!s.startTypingTest()) {
      state.SkipWithError("the typing test did not start");
      return;
    }
    auto shown = [&s] { return cellsOf(s.row(15), 60, 6); };
    std::string last = shown();
    Clock::time_point first{};
    int seconds = -1;
    double worstS = 0;
    const auto end = Clock::now() + std::chrono::seconds(state.range(0));
    while (Clock::now() < end) {
      const std::string now = shown();
      if (now != last) {
        const Clock::time_point at = Clock::now();
        if (seconds < 0) first = at;
        ++seconds;
        const double offS =
            std::chrono::duration<double>(at - first).count() - seconds * kClockSecondS;
        worstS = std::max(worstS, std::abs(offS));
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.counters["shown_seconds"] = seconds;
    state.counters["worst_offset_ms"] = worstS * 1000;
  }
}
// Five minutes once: repetitions would only multiply the wait.
BENCHMARK(BM_ShownClockAgainstRealTime)
    ->Arg(300)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace toetsrap::testing

BENCHMARK_MAIN();
