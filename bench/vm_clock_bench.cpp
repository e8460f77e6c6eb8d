// Ten simulated minutes of the tick clock and the one-second timer event on
// the virtual machine: the run must take well under 100 ms of real time.
#include <benchmark/benchmark.h>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"

namespace {

void BM_VirtualTenMinutesOfClockAndTimer(benchmark::State& state) {
  for (auto _ : state) {
    toetsrap::VirtualMachine vm;
    toetsrap::Shell p(vm);
    int elapsedSeconds = 0;
    toetsrap::armTimerEvent(p, 1, [&elapsedSeconds] { ++elapsedSeconds; });
    toetsrap::timerEventOn(p);
    toetsrap::waitSeconds(p, 600);
    toetsrap::timerEventOff(p);
    if (elapsedSeconds < 600) state.SkipWithError("the timer fell behind");
    benchmark::DoNotOptimize(elapsedSeconds);
  }
}
BENCHMARK(BM_VirtualTenMinutesOfClockAndTimer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
