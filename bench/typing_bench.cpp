// Key to screen inside the program: whole typing tests on the virtual machine,
// reported per correct letter. Virtual time never sleeps, so what is measured
// is the program's own work for each key: read, compare, held write, present.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/virtual/virtual_machine.h"
#include "typing/typing_engine.h"
#include "typing/typing_screen.h"
#include "typing/word_list.h"

namespace toetsrap {
namespace {

constexpr int kLettersPerTest = 300;

// The letters still grey on black in rows 5-9, in the order the test expects them.
std::string untypedLetters(const Screen& s) {
  std::string letters;
  for (int row = 5; row <= 9; ++row)
    for (int column = 5; column <= 76; ++column) {
      const Cell& cell = s.at(row, column);
      if (cell.attr == 0x07 && cell.ch != ' ') letters += static_cast<char>(cell.ch);
    }
  return letters;
}

// ticksApart 0: every letter is waiting at once (typed ahead); otherwise one
// letter each ticksApart ticks, arriving while the program waits for it.
void runTests(benchmark::State& state, std::int64_t ticksApart) {
  for (auto _ : state) {
    state.PauseTiming();
    VirtualMachine vm;
    Shell p(vm);
    TypingState typing;
    loadWordList(typing);
    p.randomState = 12345;
    drawTestScreen(p);
    vm.setTypist([ticksApart](VirtualMachine& machine) {
      const std::string letters = untypedLetters(machine.screen());
      if (letters.empty()) return;
      if (ticksApart == 0) {
        machine.type(letters);
      } else {
        machine.typeAt(machine.nowTicks() + ticksApart, letters.substr(0, 1));
      }
    });
    state.ResumeTiming();
    runTypingTest(p, typing);
    benchmark::DoNotOptimize(typing.testDuration);
    if (typing.correctLetters != kLettersPerTest) state.SkipWithError("the test did not complete");
  }
  state.counters["per_letter"] = benchmark::Counter(
      kLettersPerTest, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void correctLetterTypedAhead(benchmark::State& state) { runTests(state, 0); }
void correctLetterWhileWaiting(benchmark::State& state) { runTests(state, 1); }

BENCHMARK(correctLetterTypedAhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(correctLetterWhileWaiting)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace toetsrap

BENCHMARK_MAIN();
