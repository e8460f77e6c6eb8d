// Ten simulated minutes of the tick clock and the one-second timer event on
// the virtual machine: the run must take well under 100 ms of real time.
#include <benchmark/benchmark.h>

#include "platform/virtual/virtual_machine.h"
#include "shell/console/console.h"

namespace {

void countTick(toetsrap::Program& p) { ++p.elapsedSeconds; }

void BM_VirtualTenMinutesOfClockAndTimer(benchmark::State& state) {
  for (auto _ : state) {
    toetsrap::VirtualMachine vm;
    toetsrap::Program p(vm);
    toetsrap::armTimerEvent(p, 1, countTick);
    toetsrap::timerEventOn(p);
    toetsrap::waitSeconds(p, 600);
    toetsrap::timerEventOff(p);
    if (p.elapsedSeconds < 600) state.SkipWithError("the timer fell behind");
    benchmark::DoNotOptimize(p.elapsedSeconds);
  }
}
BENCHMARK(BM_VirtualTenMinutesOfClockAndTimer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
