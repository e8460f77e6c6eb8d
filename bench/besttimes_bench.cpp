// One whole best-times pass on the virtual machine: load, admit, sort, draw,
// name entry, save and closing prompt. Keys are scripted so no wait is real,
// and the file lies on tmpfs so that no flush reaches a disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "besttimes/record/best_time_record.h"
#include "besttimes/result_ranking.h"
#include "platform/virtual/virtual_machine.h"

namespace toetsrap {
namespace {

std::filesystem::path scratchDirectory() {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  std::string pattern = base / "toetsrap-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void bestTimesPass(benchmark::State& state) {
  const std::filesystem::path dir = scratchDirectory();
  if (dir.empty()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  // Ten slow records, so that every pass below admits its time at rank 1.
  std::string file;
  for (int rank = 1; rank <= 10; ++rank)
    file += recordBytes("Typist " + std::to_string(rank), 2'000'000'000 + rank);
  std::ofstream(dir / "TOETSRAP.HS", std::ios::binary) << file;

  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  bestTimes.bestTimesDirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  std::int32_t durationSeconds = 1'000'000'000;
  for (auto _ : state) {
    const std::int64_t tick = vm.nowTicks();
    for (const char* key : {"B", "e", "n", "c", "h", "\r"}) vm.typeAt(tick + 1, key);
    vm.typeAt(tick + 2, " ");
    rankFinishedTest(p, bestTimes, durationSeconds--);
    benchmark::DoNotOptimize(bestTimes.bestTimesTable[1].seconds);
  }
  if (bestTimes.bestTimesFailed != 0 || bestTimes.bestTimesTable[1].name != "Bench")
    state.SkipWithError("the pass did not admit and name the time");
  close(bestTimes.bestTimesDirFd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(bestTimesPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace toetsrap

BENCHMARK_MAIN();
