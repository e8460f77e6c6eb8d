// How promptly a tone reaches the audio stream, and what SDL's audio thread
// costs while the queue is empty, beside the same thread with a bare callback
// and the whole process once the device has closed for the silence.
// Runs on SDL's disk driver into a scratch file; it keeps real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <time.h>
#include <vector>

#include <SDL2/SDL.h>
#include <unistd.h>

#include "platform/audio/audio_tone_device.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSubticksPerSecond = kTicksPerSecond * kSubticksPerTick;

std::string streamFile() {
  return std::filesystem::temp_directory_path() /
         ("toetsrap_audio_bench_" + std::to_string(getpid()) + ".raw");
}

struct RealClock {
  Clock::time_point origin = Clock::now();
  std::int64_t nowSubticks() const {
    const std::chrono::duration<double> elapsed = Clock::now() - origin;
    return static_cast<std::int64_t>(elapsed.count() * kSubticksPerSecond);
  }
};

// CPU time in ns of SDL's audio thread so far, from the scheduler's account.
std::int64_t audioThreadCpuNs() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("SDLAudio", 0) != 0) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t onCpuNs = 0;
    schedstat >> onCpuNs;
    return onCpuNs;
  }
  return -1;
}

double audioThreadCpuPercentOverOneSecond() {
  const std::int64_t beforeNs = audioThreadCpuNs();
  const auto start = Clock::now();
  std::this_thread::sleep_for(1s);
  const std::int64_t usedNs = audioThreadCpuNs() - beforeNs;
  const std::chrono::duration<double, std::nano> windowNs = Clock::now() - start;
  return 100.0 * static_cast<double>(usedNs) / windowNs.count();
}

struct OpenDevice {
  RealClock clock;
  AudioToneDevice device{ToneDeviceHooks{[this] { return clock.nowSubticks(); }, [] {}},
                         AudioDeviceOptions{}};
  bool open() {
    return device.waitUntilSettled(5s) && device.state() == AudioToneDevice::State::open;
  }
};

// From play() of a tone due now to the moment the callback has handed its
// first sample to the audio library.
void playToFirstSample(benchmark::State& state) {
  OpenDevice audio;
  if (!audio.open()) {
    state.SkipWithError("the disk audio driver did not open");
    return;
  }
  int iteration = 0;
  for (auto _ : state) {
    // The previous click has run out; the extra wait walks the moment of play()
    // across the callback's period instead of locking onto one phase of it.
    const auto phase = std::chrono::microseconds(30000 + (iteration++ * 3700) % 10000);
    std::this_thread::sleep_for(phase);
    const auto played = Clock::now();
    const std::int64_t startSubtick = audio.clock.nowSubticks();
    audio.device.play(ScheduledTone{1000, startSubtick, 3});
    // Read after play(): from then on the anchor stays put until the tone is over.
    const std::int64_t firstSample = streamSampleAt(audio.device.streamInfo(), startSubtick);
    while (audio.device.samplesWritten() <= firstSample) std::this_thread::sleep_for(50us);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - played).count());
  }
}
BENCHMARK(playToFirstSample)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU share of SDL's audio thread over one second, silent or with a tone.
void audioThreadCpu(benchmark::State& state) {
  const bool playing = state.range(0) != 0;
  OpenDevice audio;
  if (!audio.open()) {
    state.SkipWithError("the disk audio driver did not open");
    return;
  }
  std::this_thread::sleep_for(100ms);  // past the start-up of the thread
  double cpuPercent = 0;
  for (auto _ : state) {
    if (playing) {
      audio.device.play(ScheduledTone{440, audio.clock.nowSubticks(),
                                      static_cast<std::int64_t>(1.2 * kSubticksPerSecond)});
    }
    cpuPercent = audioThreadCpuPercentOverOneSecond();
  }
  state.counters["cpu_percent"] = cpuPercent;
}
BENCHMARK(audioThreadCpu)
    ->ArgName("playing")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double processCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU share of the whole process over one second of silence, soon after the
// device opened (its stream still running) and once it has closed again.
void silentProcessCpu(benchmark::State& state) {
  const bool afterClose = state.range(0) != 0;
  OpenDevice audio;
  if (!audio.open()) {
    state.SkipWithError("the disk audio driver did not open");
    return;
  }
  std::this_thread::sleep_for(afterClose ? 2500ms : 100ms);
  if ((audio.device.state() == AudioToneDevice::State::closed) != afterClose) {
    state.SkipWithError("the device was not in the state measured");
    return;
  }
  double cpuPercent = 0;
  for (auto _ : state) {
    const double beforeNs = processCpuNs();
    const auto start = Clock::now();
    std::this_thread::sleep_for(1s);
    const std::chrono::duration<double, std::nano> windowNs = Clock::now() - start;
    cpuPercent = 100.0 * (processCpuNs() - beforeNs) / windowNs.count();
  }
  state.counters["cpu_percent"] = cpuPercent;
}
BENCHMARK(silentProcessCpu)
    ->ArgName("closed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The floor: SDL's audio thread on the same driver with a callback that only
// writes silence, so that the device's own share can be told apart.
void bareSdlThreadCpu(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    state.SkipWithError("no SDL audio");
    return;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 480;
  wanted.callback = [](void*, Uint8* stream, int lengthBytes) {
    SDL_memset(stream, 0, lengthBytes);
  };
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    state.SkipWithError("the disk audio driver did not open");
    return;
  }
  SDL_PauseAudioDevice(device, 0);
  std::this_thread::sleep_for(100ms);
  double cpuPercent = 0;
  for (auto _ : state) cpuPercent = audioThreadCpuPercentOverOneSecond();
  state.counters["cpu_percent"] = cpuPercent;
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
BENCHMARK(bareSdlThreadCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace toetsrap

int main(int argc, char** argv) {
  const std::string file = toetsrap::streamFile();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(file);
  return 0;
}
