// What the title screen's animation costs: CPU per step on the virtual
// machine against its 2-tick pace and the cells a step changes; and through
// the real binary on a pseudo-terminal, its share of a core and the terminal
// bytes it writes per step.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/virtual/virtual_machine.h"
#include "screens/title_screen.h"
#include "shell/random.h"

namespace toetsrap {
namespace {

constexpr double kStepSeconds = 2 / kTicksPerSecond;  // the pace: one step per 2 ticks
constexpr int kStepsPerRun = 1000;

// Runs the title screen on the virtual machine until the wait of the given step,
// after its marquee and before its picks.
Screen titleAfterSteps(int steps) {
  VirtualMachine vm;
  Shell p(vm);
  p.displaySegment = 0xB800;
  seedRandom(p, 43210.5);
  vm.setTimeLimitTicks(2 * steps - 1);
  try {
    showTitleScreen(p);
  } catch (const VirtualTimeLimit&) {
  }
  return p.console.screen;
}

// CPU per step; core_share_pct is that against the 2-tick pace.
void BM_TitleStepOnVirtualMachine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(titleAfterSteps(kStepsPerRun));
  state.SetItemsProcessed(state.iterations() * kStepsPerRun);
  state.counters["core_share_pct"] = benchmark::Counter(
      kStepsPerRun * kStepSeconds / 100,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TitleStepOnVirtualMachine)->Unit(benchmark::kMillisecond);

// Cells whose character or colour a step changes: the marquee's shift and the
// picks that land on a block with a new colour.
void BM_TitleCellsChangedPerStep(benchmark::State& state) {
  constexpr int kFirstStep = 100;
  constexpr int kSteps = 200;
  double changed = 0;
  double marquee = 0;
  for (auto _ : state) {
    changed = marquee = 0;
    Screen before = titleAfterSteps(kFirstStep);
    for (int step = kFirstStep + 1; step <= kFirstStep + kSteps; ++step) {
      const Screen after = titleAfterSteps(step);
      for (std::size_t i = 0; i < after.cells.size(); ++i) {
        if (after.cells[i] == before.cells[i]) continue;
        ++changed;
        if (i / kColumns == 20) ++marquee;
      }
      before = after;
    }
  }
  state.counters["cells_per_step"] = changed / kSteps;
  state.counters["marquee_cells_per_step"] = marquee / kSteps;
  state.counters["pick_cells_per_step"] = (changed - marquee) / kSteps;
}
BENCHMARK(BM_TitleCellsChangedPerStep)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef TOETSRAP_BINARY
// CPU time a thread has run, in nanoseconds (the first field of schedstat).
std::int64_t threadCpuNs(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  std::int64_t ns = 0;
  in >> ns;
  return ns;
}

struct CpuSample {
  std::int64_t mainThreadNs = 0;
  std::int64_t allThreadsNs = 0;
};

CpuSample cpuOf(pid_t pid) {
  CpuSample sample;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::int64_t ns = threadCpuNs(task.path());
    sample.allThreadsNs += ns;
    if (task.path().filename() == std::to_string(pid)) sample.mainThreadNs = ns;
  }
  return sample;
}

// The real program on a pseudo-terminal of 80x25, left on its title screen
// with the audio device replaced by ALSA's silent one. Once the title stands:
// the bytes it writes per step, and its share of a core, for the main thread
// (the animation) and for all its threads.
constexpr const char* kSilentAudioConfig = "/tmp/toetsrap_screens_bench_asound.conf";

void BM_TitleOnRealTerminal(benchmark::State& state) {
  std::ofstream(kSilentAudioConfig) << "pcm.!default { type null }\n";
  constexpr auto kSettle = std::chrono::milliseconds(700);
  constexpr auto kMeasure = std::chrono::milliseconds(3000);
  double bytesPerStep = 0;
  double mainShare = 0;
  double processShare = 0;
  for (auto _ : state) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
      state.SkipWithError("forkpty failed");
      return;
    }
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("ALSA_CONFIG_PATH", kSilentAudioConfig, 1);
      if (chdir("/tmp") != 0) _exit(126);
      execl(TOETSRAP_BINARY, TOETSRAP_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto measureFrom = start + kSettle;
    const auto end = measureFrom + kMeasure;
    std::int64_t measuredBytes = 0;
    CpuSample atStart;
    bool measuring = false;
    char buffer[65536];
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
      if (!measuring && now >= measureFrom) {
        atStart = cpuOf(pid);
        measuring = true;
      }
      const auto next = measuring ? end : measureFrom;
      const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(leftMs.count()) + 1) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      if (measuring) measuredBytes += n;
    }
    const CpuSample atEnd = cpuOf(pid);
    const double measuredNs = std::chrono::duration<double, std::nano>(kMeasure).count();
    kill(pid, SIGTERM);
    // Keep draining so that the program's restoring writes never block it.
    for (;;) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 500) <= 0 || read(master, buffer, sizeof buffer) <= 0) break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    const double measuredSteps = std::chrono::duration<double>(kMeasure).count() / kStepSeconds;
    bytesPerStep = static_cast<double>(measuredBytes) / measuredSteps;
    mainShare = 100 * static_cast<double>(atEnd.mainThreadNs - atStart.mainThreadNs) / measuredNs;
    processShare =
        100 * static_cast<double>(atEnd.allThreadsNs - atStart.allThreadsNs) / measuredNs;
  }
  state.counters["bytes_per_step"] = bytesPerStep;
  state.counters["main_thread_core_pct"] = mainShare;
  state.counters["process_core_pct"] = processShare;
}
BENCHMARK(BM_TitleOnRealTerminal)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace toetsrap

BENCHMARK_MAIN();
