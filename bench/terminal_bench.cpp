// The real program on a pseudo-terminal of 80x25, each figure beside the same
// figure for `cat` as the floor, measured in the same repetition: the first
// complete title screen, peak resident memory (VmHWM), idle CPU over ten
// seconds in the menu and in a waiting typing test (and, as that one's floor,
// a program that only wakes and writes as often), and bytes on the wire per
// correct and per wrong key. Run with repetitions for medians (make bench).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_program.h"

namespace {

using namespace toetsrap::bench;

constexpr int kRepetitions = 5;
constexpr int kIdleSeconds = 10;

// Reads both terminals for ms, so that neither program ever waits on a full one.
void drainBoth(Child& a, Child& b, int ms) {
  const std::int64_t endNs = nowNs() + std::int64_t{ms} * 1000000;
  for (std::int64_t now = nowNs(); now < endNs; now = nowNs()) {
    pollfd fds[2] = {{a.master(), POLLIN, 0}, {b.master(), POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>((endNs - now) / 1000000) + 1) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) a.drain();
    if ((fds[1].revents & POLLIN) != 0) b.drain();
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// From fork to the last byte of the first complete title screen; then cat
// writing those same bytes from a file. Start-up takes a few milliseconds on a
// noisy machine, so each repetition is the median of several starts.
void BM_FirstCompleteScreen(benchmark::State& state) {
  constexpr int kStarts = 9;
  for (auto _ : state) {
    std::vector<double> programMs, floorMs, programKiB;
    for (int start = 0; start < kStarts; ++start) {
      Child program(Program::toetsrap);
      const std::int64_t doneNs = program.readUntilTitle(3000);
      if (doneNs < 0) {
        state.SkipWithError("the title screen did not appear");
        return;
      }
      programMs.push_back(static_cast<double>(doneNs - program.startNs()) / 1e6);
      programKiB.push_back(static_cast<double>(program.peakKiB()));
      const std::string file = program.dir() + "/title.bytes";
      std::ofstream(file, std::ios::binary) << program.wire();
      Child floor(Program::cat, file);
      const std::int64_t floorDoneNs = floor.readUntilTitle(3000);
      if (floorDoneNs < 0) {
        state.SkipWithError("cat did not show the title screen");
        return;
      }
      floorMs.push_back(static_cast<double>(floorDoneNs - floor.startNs()) / 1e6);
      program.stop();
    }
    state.SetIterationTime(median(programMs) / 1000);
    state.counters["first_screen_ms"] = median(programMs);
    state.counters["cat_first_screen_ms"] = median(floorMs);
    state.counters["title_peak_KiB"] = median(programKiB);
  }
}
BENCHMARK(BM_FirstCompleteScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);

// Ten seconds with no key, the program and cat side by side.
void idleCpu(benchmark::State& state, bool inTest) {
  for (auto _ : state) {
    Child program(Program::toetsrap);
    Child floor(Program::cat);
    if (!program.reachMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    if (inTest) {
      program.type("1");
      program.read(300, 3000);  // the test screen and its words
    }
    drainBoth(program, floor, 1000);
    const std::int64_t programBefore = program.cpuNs();
    const std::int64_t floorBefore = floor.cpuNs();
    const std::int64_t wallBefore = nowNs();
    drainBoth(program, floor, kIdleSeconds * 1000);
    const double wallNs = static_cast<double>(nowNs() - wallBefore);
    state.counters["cpu_pct"] = 100 * static_cast<double>(program.cpuNs() - programBefore) / wallNs;
    state.counters["cat_cpu_pct"] = 100 * static_cast<double>(floor.cpuNs() - floorBefore) / wallNs;
    state.counters["peak_KiB"] = static_cast<double>(program.peakKiB());
    state.counters["cat_peak_KiB"] = static_cast<double>(floor.peakKiB());
    program.stop();
  }
}
void BM_IdleCpuInMenu(benchmark::State& state) { idleCpu(state, false); }
void BM_IdleCpuInWaitingTest(benchmark::State& state) { idleCpu(state, true); }
BENCHMARK(BM_IdleCpuInMenu)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(BM_IdleCpuInWaitingTest)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);

// What a waiting test cannot go below on this machine: one poll and one
// write of 6 bytes per clock second and nothing else, beside cat.
void BM_IdleCpuOfWaitingFloor(benchmark::State& state) {
  for (auto _ : state) {
    Child floor(Program::idleFloor);
    Child cat(Program::cat);
    drainBoth(floor, cat, 1000);
    const std::int64_t floorBefore = floor.cpuNs();
    const std::int64_t catBefore = cat.cpuNs();
    const std::int64_t wallBefore = nowNs();
    drainBoth(floor, cat, kIdleSeconds * 1000);
    const double wallNs = static_cast<double>(nowNs() - wallBefore);
    state.counters["floor_cpu_pct"] =
        100 * static_cast<double>(floor.cpuNs() - floorBefore) / wallNs;
    state.counters["cat_cpu_pct"] = 100 * static_cast<double>(cat.cpuNs() - catBefore) / wallNs;
    state.counters["floor_bytes"] = static_cast<double>(floor.wire().size());
  }
}
BENCHMARK(BM_IdleCpuOfWaitingFloor)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions);

// The start of a typing test typed at five keys a second, keys placed between
// the clock's updates so that those are left out: letters as shown, then wrong
// keys. cat, its terminal raw, gets the same keys. The peak is the whole
// run's: title, menu, test screen and typing.
void BM_BytesPerKey(benchmark::State& state) {
  constexpr std::size_t kLetters = 45;
  constexpr std::size_t kWrongKeys = 10;
  for (auto _ : state) {
    Child program(Program::toetsrap);
    Child floor(Program::cat);
    if (!program.reachMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    program.type("1");
    program.read(300, 3000);
    std::string letters;
    for (int row = 5; row <= 9; ++row)
      for (const char c : program.screen().row(row))
        if (c >= 'A' && c <= 'Z') letters += c;
    if (letters.size() < kLetters + 1) {
      state.SkipWithError("no typing test words on rows 5-9");
      return;
    }
    std::size_t letterBytes = 0, letterKeys = 0, wrongBytes = 0, wrongKeys = 0;
    std::size_t floorLetterBytes = 0, floorWrongBytes = 0;
    auto keyBytes = [&](Child& child, const std::string& key) {
      child.type(key);
      return child.read(15, 150).size();
    };
    for (std::size_t slot = 0; slot < kLetters + kWrongKeys;) {
      program.readBurst(1100);  // the clock's update
      const std::int64_t clockNs = program.lastByteNs();
      for (int k = 0; k < 5 && slot < kLetters + kWrongKeys; ++k, ++slot) {
        const std::int64_t dueNs = clockNs + (60 + 190 * k) * std::int64_t{1000000};
        while (nowNs() < dueNs) program.read(1, static_cast<int>((dueNs - nowNs()) / 1000000) + 1);
        if (slot >= kLetters) {
          wrongBytes += keyBytes(program, "#");
          floorWrongBytes += keyBytes(floor, "#");
          ++wrongKeys;
        } else {
          const std::string letter(1, letters[slot]);
          letterBytes += keyBytes(program, letter);
          floorLetterBytes += keyBytes(floor, letter);
          ++letterKeys;
        }
      }
    }
    auto per = [](std::size_t bytes, std::size_t keys) {
      return static_cast<double>(bytes) / static_cast<double>(keys ? keys : 1);
    };
    state.counters["bytes_per_correct_key"] = per(letterBytes, letterKeys);
    state.counters["bytes_per_wrong_key"] = per(wrongBytes, wrongKeys);
    state.counters["cat_bytes_per_key"] =
        per(floorLetterBytes + floorWrongBytes, letterKeys + wrongKeys);
    state.counters["peak_KiB"] = static_cast<double>(program.peakKiB());
    state.counters["cat_peak_KiB"] = static_cast<double>(floor.peakKiB());
    program.stop();
  }
}
BENCHMARK(BM_BytesPerKey)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(kRepetitions);

}  // namespace

BENCHMARK_MAIN();
