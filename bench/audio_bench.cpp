// The sound as a desktop has it: a sound server of the benchmark's own (a
// PulseAudio null sink, reached through ALSA's pulse plugin). How long from
// play() until the sink plays the tone, what the device costs while it is open
// (silent, and with the test clock's click each second), and the real program
// on a pseudo-terminal of 80x25 with that device: peak resident memory and
// idle CPU while a typing test waits for a key, beside `cat` as the floor.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_tone_device.h"
#include "pty_program.h"
#include "support/real_clock.h"
#include "support/sound_server.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RealClock;
using testing::SoundServer;

// The server, with this process's ALSA configuration pointed at it.
struct Server {
  Server() {
    if (!SoundServer::unavailableThroughAlsaReason().empty() || !server.running()) return;
    setenv("ALSA_CONFIG_PATH", server.alsaConfigPath().c_str(), 1);
    ready = true;
  }
  // The device's way to the server: over its socket (route 0), as the program
  // goes wherever it finds one, or through ALSA's plugin for it (route 1).
  AudioDeviceOptions options(std::int64_t route) const {
    AudioDeviceOptions options;
    if (route == 0) options.serverSockets = {server.socketPath()};
    return options;
  }
  SoundServer server;
  bool ready = false;
};

// ALSA's null device as the default, for this process or a child: the
// library without a server behind it.
struct NullAlsaDevice {
  NullAlsaDevice() : config("/tmp/toetsrap_audio_bench_" + std::to_string(getpid()) + ".conf") {
    std::ofstream(config) << "pcm.!default { type null }\n";
  }
  ~NullAlsaDevice() { std::filesystem::remove(config); }
  NullAlsaDevice(const NullAlsaDevice&) = delete;
  NullAlsaDevice& operator=(const NullAlsaDevice&) = delete;
  std::string environment() const { return "ALSA_CONFIG_PATH=" + config; }
  std::string config;
};

struct OpenDevice {
  explicit OpenDevice(AudioDeviceOptions options)
      : device(ToneDeviceHooks{[this] { return clock.nowSubticks().count(); }, [] {}},
               std::move(options)) {}
  RealClock clock;
  AudioToneDevice device;
  bool open() {
    return device.waitUntilSettled(5s) && device.state() == AudioToneDevice::State::open;
  }
};

// From play() of the refusal's tone, due now, until the device says it is
// heard: the moment the thread hands the burst's first samples to the library,
// plus the silence before the tone in them, plus the latency the library
// reports from there (the sound server's). The sink's monitor is recorded
// meanwhile, to show that every tone did sound.
void playToSound(benchmark::State& state) {
  Server s;
  if (!s.ready) {
    state.SkipWithError("no sound server here");
    return;
  }
  OpenDevice audio(s.options(state.range(0)));
  if (!audio.open() || !s.server.startRecording()) {
    state.SkipWithError("the device or the recording did not start");
    return;
  }
  const int rate = audio.device.streamInfo().sampleRateHz;
  std::vector<double> handedMs, heardMs;
  int iteration = 0;
  for (auto _ : state) {
    // Each tone finds the stream stopped, as a key typed in silence does; the
    // extra wait walks the moment of play() across the server's own period.
    std::this_thread::sleep_for(100ms + std::chrono::microseconds((iteration++ * 3700) % 10000));
    const std::int64_t writtenBefore = audio.device.samplesWritten();
    const auto played = Clock::now();
    audio.device.play(
        ScheduledTone{200, audio.clock.nowSubticks(), Ticks{2}, ToneKind::refusedKey});
    while (audio.device.samplesWritten() == writtenBefore && Clock::now() - played < 1s) {
      std::this_thread::sleep_for(20us);
    }
    const std::chrono::duration<double, std::milli> handed = Clock::now() - played;
    std::this_thread::sleep_for(150ms);  // the tone has sounded; the library's word on it is in
    const std::vector<StreamAnchor> anchors = audio.device.anchors();
    const double silenceMs =
        anchors.empty() ? 0
                        : static_cast<double>(anchors.back().sample - writtenBefore) * 1000 / rate;
    const double latencyMs = static_cast<double>(audio.device.startLatencySamples()) * 1000 / rate;
    handedMs.push_back(handed.count());
    heardMs.push_back(handed.count() + silenceMs + latencyMs);
    state.SetIterationTime(heardMs.back() / 1000);
  }
  std::this_thread::sleep_for(250ms);
  const std::vector<std::int16_t> x = s.server.stopRecording();
  std::size_t stretches = 0;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    if (x[i] == 0 && x[i + 1] == 0 && i + 2 < x.size() && x[i + 2] != 0) ++stretches;
  }
  if (stretches != heardMs.size()) state.SkipWithError("not every tone was heard on the sink");
  std::sort(handedMs.begin(), handedMs.end());
  std::sort(heardMs.begin(), heardMs.end());
  state.counters["to_library_median_ms"] = handedMs[handedMs.size() / 2];
  state.counters["heard_median_ms"] = heardMs[heardMs.size() / 2];
  state.counters["heard_max_ms"] = heardMs.back();
}
BENCHMARK(playToSound)
    ->ArgName("route")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::int64_t processCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// CPU time so far of the device's own thread, from the scheduler's account.
std::int64_t audioThreadCpuNs() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "toetsrap-audio") continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t onCpuNs = 0;
    schedstat >> onCpuNs;
    return onCpuNs;
  }
  return 0;
}

// Whole-process and audio-thread CPU over ten seconds with the device open,
// on the server (0 over its socket, 1 through ALSA's plugin) or on ALSA's null
// device (2, the device's own share): silent, or with a click each 18 ticks
// as in a waiting test.
void deviceCpu(benchmark::State& state) {
  const bool clicking = state.range(0) != 0;
  const bool onServer = state.range(1) != 2;
  Server s;
  if (onServer && !s.ready) {
    state.SkipWithError("no sound server here");
    return;
  }
  const NullAlsaDevice nullDevice;
  if (!onServer) setenv("ALSA_CONFIG_PATH", nullDevice.config.c_str(), 1);
  AudioDeviceOptions options = onServer ? s.options(state.range(1)) : AudioDeviceOptions{};
  options.closeWhenSilentFor = 60s;  // open throughout, as with the click each second
  RealClock clock;
  AudioToneDevice device(ToneDeviceHooks{[&clock] { return clock.nowSubticks().count(); }, [] {}},
                         options);
  if (!device.waitUntilSettled(5s) || device.state() != AudioToneDevice::State::open) {
    state.SkipWithError("the device did not open");
    return;
  }
  std::this_thread::sleep_for(200ms);
  double processPercent = 0, threadPercent = 0;
  for (auto _ : state) {
    const std::int64_t processBefore = processCpuNs();
    const std::int64_t threadBefore = audioThreadCpuNs();
    const auto start = Clock::now();
    for (int second = 0; second < 10; ++second) {
      if (clicking) device.play(ScheduledTone{1000, clock.nowSubticks(), Subticks{3}});
      std::this_thread::sleep_until(start + std::chrono::duration<double>(18 / kTicksPerSecond) *
                                                (second + 1));
    }
    const std::chrono::duration<double, std::nano> windowNs = Clock::now() - start;
    processPercent = 100.0 * static_cast<double>(processCpuNs() - processBefore) / windowNs.count();
    threadPercent =
        100.0 * static_cast<double>(audioThreadCpuNs() - threadBefore) / windowNs.count();
  }
  state.counters["process_cpu_percent"] = processPercent;
  state.counters["audio_thread_cpu_percent"] = threadPercent;
}
BENCHMARK(deviceCpu)
    ->ArgNames({"click", "device"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// From fork to the last byte of the first complete title screen, with an
// audio device (0: the sound server over its socket; 2: ALSA's null device)
// and, in the same run, without one (1): the device opens in the background,
// so the screen should not wait for it. Each repetition is the median of nine
// starts.
void firstScreenWithSound(benchmark::State& state) {
  const auto device = state.range(0);
  Server s;
  if (device == 0 && !s.ready) {
    state.SkipWithError("no sound server here");
    return;
  }
  const NullAlsaDevice nullDevice;
  std::vector<std::string> env = s.server.environment();
  if (device == 1) env.clear();
  if (device == 2) env = {nullDevice.environment()};
  for (auto _ : state) {
    std::vector<double> ms;
    for (int start = 0; start < 9; ++start) {
      bench::Child child(bench::Program::toetsrap, {}, env);
      const std::int64_t doneNs = child.readUntilTitle(3000);
      if (doneNs < 0) {
        state.SkipWithError("the title screen did not appear");
        return;
      }
      ms.push_back(static_cast<double>(doneNs - child.startNs()) / 1e6);
      child.stop();
    }
    std::sort(ms.begin(), ms.end());
    state.SetIterationTime(ms[ms.size() / 2] / 1000);
    state.counters["first_screen_ms"] = ms[ms.size() / 2];
  }
}
BENCHMARK(firstScreenWithSound)
    ->ArgName("device")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kIdleSeconds = 10;

// The real program with the sound server: a refused key on the title screen,
// then a typing test that waits ten seconds for its first key (the click each
// second); `cat` on the same terminal as the floor.
void programWithSound(benchmark::State& state) {
  // 0: the sound server, over its socket; 1: the same through ALSA's plugin
  // for it; 2: ALSA's null device (the library without a server's client);
  // 3: `cat` on the same terminal.
  const auto device = state.range(0);
  const bool floor = device == 3;
  Server s;
  if (device <= 1 && !s.ready) {
    state.SkipWithError("no sound server here");
    return;
  }
  const NullAlsaDevice nullDevice;
  std::vector<std::string> env = s.server.environment();
  if (device == 1) env = {"ALSA_CONFIG_PATH=" + s.server.alsaConfigPath()};
  if (device == 2) env = {nullDevice.environment()};
  double cpuPercent = 0, peakMiB = 0;
  for (auto _ : state) {
    bench::Child child(floor ? bench::Program::cat : bench::Program::toetsrap, {}, env);
    if (!floor) {
      if (!child.readUntil("Druk op de spatiebalk", 3000)) {
        state.SkipWithError("the title screen did not appear");
        return;
      }
      child.read(300, 300);
      child.type("x");  // the refusal's tone
      child.read(300, 300);
      if (!child.reachMenu()) {
        state.SkipWithError("the menu did not appear");
        return;
      }
      child.type("1");
      child.read(1500, 1500);  // the test screen and its words
      const bool throughAlsa = device != 0;
      if (child.mapsLibrary("libasound") != throughAlsa ||
          (!throughAlsa && child.mapsLibrary("libpulse"))) {
        state.SkipWithError(throughAlsa ? "the program did not load the audio library"
                                        : "the program loaded an audio library for the server");
        return;
      }
    }
    child.read(1000, 1000);
    const std::int64_t before = child.cpuNs();
    const std::int64_t startNs = bench::nowNs();
    child.read(kIdleSeconds * 1000, kIdleSeconds * 1000);
    cpuPercent = 100.0 * static_cast<double>(child.cpuNs() - before) /
                 static_cast<double>(bench::nowNs() - startNs);
    peakMiB = static_cast<double>(child.peakKiB()) / 1024;
    child.stop();
  }
  state.counters["idle_cpu_percent"] = cpuPercent;
  state.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(programWithSound)
    ->ArgName("device")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace toetsrap

BENCHMARK_MAIN();
