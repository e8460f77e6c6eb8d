// The sound as a desktop has it, on each of the two sound servers Linux
// desktops run (PulseAudio, and PipeWire with its PulseAudio service), each a
// server of the benchmark's own with a null sink whose monitor is recorded.
// Each route is measured beside its floor, a program of some 40 lines that
// plays the same tones through the same route: ALSA's default device (the
// program's route, and tone_floor_alsa), and the server's simple client
// library (tone_floor_pulse, the route not taken). Figures: what the sink
// hears of refusals, wrong keys (also those sent 0-25 ms after a click is
// heard) and clicks, and how late after its key (medians); peak resident
// memory and CPU while the click sounds each second, also side by side with
// the floor; how long quitting takes on a working server and when the
// server hangs.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty_program.h"
#include "support/listening.h"
#include "support/sound_server.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using testing::Heard;
using testing::ServerKind;
using testing::SoundServer;

constexpr double kTickMs = 1000 / 18.20648193359375;
// Wrong keys sent after a click, one a second.
constexpr int kAfterClickKeys = 9;

// range(0): the server (0 PulseAudio, 1 PipeWire); range(1): the program
// (0 toetsrap, 1 the ALSA floor, 2 the simple client library's floor, 3 the
// ALSA floor with the program's lead-in of silence).
ServerKind serverOf(const benchmark::State& state) {
  return state.range(0) == 0 ? ServerKind::pulseAudio : ServerKind::pipeWire;
}
bench::Program programOf(const benchmark::State& state) {
  const bench::Program programs[] = {bench::Program::toetsrap, bench::Program::toneFloorAlsa,
                                     bench::Program::toneFloorPulse,
                                     bench::Program::toneFloorAlsaLeadIn};
  return programs[state.range(1)];
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keys for a program: the real one gets them on its screens, a floor as letters.
struct Player {
  bench::Child& child;
  bool real;
  bool toMenu() { return !real || child.reachMenu(); }
  void refusal() { child.type(real ? "x" : "r"); }
  bool toTest() {
    if (!real) return true;
    child.type("1");
    return child.readUntil("Gemiddeld", 3000);
  }
  void wrongKey() { child.type(real ? "1" : "w"); }
  void clicking() {
    if (!real) child.type("k");
  }
  // When the next second's click is due: the first byte of the screen that
  // shows it (the program), or the floor's next click by its own period.
  std::int64_t nextSecondShown() {
    if (!real) {
      const std::int64_t periodNs = static_cast<std::int64_t>(18 * kTickMs * 1e6);
      const std::int64_t now = bench::nowNs();
      return clickingSinceNs + ((now - clickingSinceNs) / periodNs + 1) * periodNs;
    }
    pollfd out{child.master(), POLLIN, 0};
    if (poll(&out, 1, 1500) <= 0) return -1;
    const std::int64_t at = bench::nowNs();
    child.drain();
    return at;
  }
  std::int64_t clickingSinceNs = 0;
};

double medianOf(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The benchmark's own server, started; null, with the benchmark skipped and
// why, when there is none to be had.
std::unique_ptr<SoundServer> startServer(benchmark::State& state) {
  const ServerKind kind = serverOf(state);
  if (const std::string why = SoundServer::unavailableReason(kind); !why.empty()) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  auto server = std::make_unique<SoundServer>(kind);
  if (!server->running()) {
    state.SkipWithError("the server did not start");
    return nullptr;
  }
  return server;
}

// The sink's view of a run: refusals, wrong keys (on their own, halfway
// between two clicks, and right after a click) and clicks, each whole or
// not, and how late after its key: medians of the run.
void heardTones(benchmark::State& state) {
  const ServerKind kind = serverOf(state);
  if (const std::string why = SoundServer::unavailableReason(kind); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> lateMs, lateAfterClickMs, clickOffMs;
  double worstWholeMs = 0, strays = 0, missing = 0, afterHeardKeys = 0;
  for (auto _ : state) {
    SoundServer server(kind);
    if (!server.running() || !server.startRecording()) {
      state.SkipWithError("the server or its recording did not start");
      return;
    }
    bench::Child child(programOf(state), {}, server.environment());
    Player p{child, programOf(state) == bench::Program::toetsrap};
    if (!p.toMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    sleepMs(500);
    std::vector<std::int64_t> refusalNs, wrongKeyNs, afterClickNs;
    for (int i = 0; i < 3; ++i) {
      refusalNs.push_back(bench::nowNs());
      p.refusal();
      sleepMs(400);
    }
    if (!p.toTest()) {
      state.SkipWithError("the typing test did not start");
      return;
    }
    p.clicking();
    const std::int64_t testNs = bench::nowNs();
    p.clickingSinceNs = testNs;
    const auto at = [&](double seconds) {
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
          std::chrono::nanoseconds(testNs + static_cast<std::int64_t>(seconds * 1e9))));
    };
    constexpr double kSecond = 18 * kTickMs / 1000;
    for (int i = 0; i < 3; ++i) {
      // Halfway between two clicks, so that each wrong key is heard on its own.
      at((i + 1.5) * kSecond);
      wrongKeyNs.push_back(bench::nowNs());
      p.wrongKey();
    }
    // After a click: the program's screen shows the new second as the click
    // is due; the keys are spread over the 10-50 ms after that, so that most
    // come 0-25 ms after the click is heard (picked out of the recording).
    child.read(200, 400);
    for (int i = 0; i < kAfterClickKeys; ++i) {
      const std::int64_t dueNs = p.nextSecondShown();
      if (dueNs < 0) break;
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
          std::chrono::nanoseconds(dueNs + 10000000 + 40000000 * i / (kAfterClickKeys - 1))));
      afterClickNs.push_back(bench::nowNs());
      p.wrongKey();
      child.read(100, 300);
    }
    sleepMs(1200);
    child.stop();
    sleepMs(500);
    std::string tooBusy;
    const std::vector<std::int16_t> x = server.stopRecording(&tooBusy);
    if (!tooBusy.empty()) {
      state.SkipWithError(tooBusy.c_str());
      return;
    }
    const int rate = server.sink().rateHz;
    std::vector<Heard> refusals, wrongKeys, clicks;
    for (const Heard& h : testing::stretchesIn(x, rate)) {
      const double hz = testing::pitchOf(x, h.first, h.end, rate);
      const double ms = static_cast<double>(h.end - h.first) * 1000 / rate;
      double expected = 0;
      if (std::abs(hz - 1000) < 50) {
        clicks.push_back(h);
        expected = 3 * kTickMs / 32;
      } else if (std::abs(hz - 200) < 5 && ms > 1.5 * kTickMs) {
        refusals.push_back(h);
        expected = 2 * kTickMs;
      } else if (std::abs(hz - 200) < 5) {
        wrongKeys.push_back(h);
        expected = kTickMs;
      } else {
        ++strays;
        continue;
      }
      worstWholeMs = std::max(worstWholeMs, std::abs(ms - expected));
    }
    // Each key's tone: the first of its kind heard after it. A null sink
    // renders ahead of the wall clock, so its monitor can show a tone a few
    // milliseconds before its key; such a tone counts as on time.
    const auto lateness = [&](const std::vector<std::int64_t>& keys,
                              const std::vector<Heard>& tones, std::vector<double>& into) {
      for (const std::int64_t key : keys) {
        const auto tone = std::find_if(tones.begin(), tones.end(), [&](const Heard& h) {
          return server.playedAtNs(h.first) > key - 20000000;
        });
        if (tone == tones.end()) {
          ++missing;
          continue;
        }
        into.push_back(static_cast<double>(server.playedAtNs(tone->first) - key) / 1e6);
      }
    };
    lateness(refusalNs, refusals, lateMs);
    lateness(wrongKeyNs, wrongKeys, lateMs);
    // A key after a click counts when it came 0-25 ms after the click was
    // heard, by the recording.
    std::vector<std::int64_t> rightAfterHeard;
    for (const std::int64_t key : afterClickNs) {
      std::int64_t heardNs = -1;
      for (const Heard& c : clicks) {
        if (server.playedAtNs(c.first) <= key) heardNs = server.playedAtNs(c.first);
      }
      if (heardNs >= 0 && key - heardNs < 25000000) rightAfterHeard.push_back(key);
    }
    afterHeardKeys += static_cast<double>(rightAfterHeard.size());
    lateness(rightAfterHeard, wrongKeys, lateAfterClickMs);
    if (clicks.size() < 3) ++missing;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
      const double apart = static_cast<double>(server.playedAtNs(clicks[i].first) -
                                               server.playedAtNs(clicks[i - 1].first)) /
                           1e6;
      clickOffMs.push_back(std::abs(apart - 18 * kTickMs));
    }
  }
  // From a key's sending to its tone's first sample on the sink, in ms: the
  // refusals and the wrong keys on their own; the wrong keys sent 0-25 ms
  // after a click was heard (the goal: at most 30 ms), and the latest of
  // them in a run; how many such keys a run had.
  state.counters["late_ms_median"] = medianOf(lateMs);
  state.counters["late_after_heard_click_ms_median"] = medianOf(lateAfterClickMs);
  state.counters["late_after_heard_click_ms_max"] =
      lateAfterClickMs.empty() ? -1 : *std::ranges::max_element(lateAfterClickMs);
  state.counters["keys_after_heard_click"] = afterHeardKeys;
  state.counters["click_off_18_ticks_ms_median"] = medianOf(clickOffMs);
  state.counters["off_whole_ms_max"] = worstWholeMs;
  state.counters["stray_sounds"] = strays;
  state.counters["tones_missing"] = missing;
}
BENCHMARK(heardTones)
    ->ArgNames({"server", "program"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

constexpr int kClickingSeconds = 10;

// A program on its way to the click each second: the real one in a typing
// test that waits for its first key, after a refusal in the menu.
bool startClicking(Player& p) {
  if (!p.toMenu()) return false;
  sleepMs(300);
  p.refusal();
  sleepMs(300);
  if (!p.toTest()) return false;
  p.clicking();
  p.child.read(1000, 1000);
  return true;
}

// The program and the ALSA floor side by side on one server, over the same
// ten seconds of the click each second, so that the machine's load falls on
// both alike. Each figure is the CPU time of every thread of the process
// (the run time in each thread's schedstat, the audio library's threads
// included; not the server's), as a percentage of the ten seconds; the
// ratio is the program's over the floor's (the goal: at most 1.3).
void soundCostBesideTheFloor(benchmark::State& state) {
  const std::unique_ptr<SoundServer> started = startServer(state);
  if (!started) return;
  SoundServer& server = *started;
  std::vector<double> programPercent, floorPercent, ratio;
  for (auto _ : state) {
    bench::Child program(bench::Program::toetsrap, {}, server.environment());
    bench::Child floor(bench::Program::toneFloorAlsa, {}, server.environment());
    Player p{program, true};
    Player f{floor, false};
    if (!startClicking(p) || !startClicking(f)) {
      state.SkipWithError("the typing test did not start");
      return;
    }
    const std::int64_t programBefore = program.cpuNs();
    const std::int64_t floorBefore = floor.cpuNs();
    const std::int64_t startNs = bench::nowNs();
    for (int ms = 0; ms < kClickingSeconds * 1000; ms += 100) {
      program.read(1, 50);
      floor.read(1, 50);
      sleepMs(100);
    }
    const auto spanNs = static_cast<double>(bench::nowNs() - startNs);
    programPercent.push_back(100.0 * static_cast<double>(program.cpuNs() - programBefore) / spanNs);
    floorPercent.push_back(100.0 * static_cast<double>(floor.cpuNs() - floorBefore) / spanNs);
    ratio.push_back(programPercent.back() / floorPercent.back());
    program.stop();
    floor.stop();
  }
  state.counters["program_cpu_percent"] = medianOf(programPercent);
  state.counters["floor_cpu_percent"] = medianOf(floorPercent);
  state.counters["ratio_to_floor"] = medianOf(ratio);
}
BENCHMARK(soundCostBesideTheFloor)
    ->ArgName("server")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Peak resident memory, and CPU over ten seconds of the click each second
// (the real program in a typing test waiting for its first key): each
// program on its own; cpu_percent counts as soundCostBesideTheFloor's
// figures do.
void soundCost(benchmark::State& state) {
  const std::unique_ptr<SoundServer> started = startServer(state);
  if (!started) return;
  SoundServer& server = *started;
  double cpuPercent = 0, peakMiB = 0;
  for (auto _ : state) {
    bench::Child child(programOf(state), {}, server.environment());
    Player p{child, programOf(state) == bench::Program::toetsrap};
    if (!p.toMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    sleepMs(300);
    p.refusal();
    sleepMs(300);
    if (!p.toTest()) {
      state.SkipWithError("the typing test did not start");
      return;
    }
    p.clicking();
    child.read(1000, 1000);
    const std::int64_t before = child.cpuNs();
    const std::int64_t startNs = bench::nowNs();
    child.read(kClickingSeconds * 1000, kClickingSeconds * 1000);
    cpuPercent = 100.0 * static_cast<double>(child.cpuNs() - before) /
                 static_cast<double>(bench::nowNs() - startNs);
    peakMiB = static_cast<double>(child.peakKiB()) / 1024;
    child.stop();
  }
  state.counters["cpu_percent"] = cpuPercent;
  state.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(soundCost)
    ->ArgNames({"server", "program"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// From the quitting key to the program's end on a working server, right
// after a refusal has sounded: 9 in the menu for the program, q for the ALSA
// floor, which closes its stream and returns.
void quitWithWorkingServer(benchmark::State& state) {
  const std::unique_ptr<SoundServer> started = startServer(state);
  if (!started) return;
  SoundServer& server = *started;
  std::vector<double> ms;
  for (auto _ : state) {
    bench::Child child(programOf(state), {}, server.environment());
    Player p{child, programOf(state) == bench::Program::toetsrap};
    if (!p.toMenu()) {
      state.SkipWithError("the menu did not appear");
      break;
    }
    sleepMs(300);
    p.refusal();
    sleepMs(400);
    const std::int64_t fromNs = bench::nowNs();
    child.type(p.real ? "9" : "q");
    while (bench::nowNs() - fromNs < 5000000000 && !child.hasEnded()) child.read(1, 1);
    ms.push_back(static_cast<double>(bench::nowNs() - fromNs) / 1e6);
    state.SetIterationTime(ms.back() / 1000);
  }
  state.counters["quit_ms_median"] = medianOf(ms);
}
BENCHMARK(quitWithWorkingServer)
    ->ArgNames({"server", "program"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the quitting key to the program's end, with its tones' device stuck
// on a server that takes the connection and never answers: 9 in the menu
// (0) or Ctrl+C (1).
void quitWithHungServer(benchmark::State& state) {
  const std::string dir = "/tmp/toetsrap_hung_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string socketPath = dir + "/native";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener, 64);
  std::ofstream(dir + "/asound.conf")
      << "pcm.!default { type pulse server \"unix:" << socketPath << "\" }\n";
  const std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + dir + "/asound.conf",
                                        "PULSE_SERVER=unix:" + socketPath};
  std::vector<double> ms;
  for (auto _ : state) {
    bench::Child child(bench::Program::toetsrap, {}, env);
    if (!child.reachMenu()) {
      state.SkipWithError("the menu did not appear");
      break;
    }
    child.type("x");
    child.read(400, 400);
    const std::int64_t fromNs = bench::nowNs();
    child.type(state.range(0) == 0 ? "9" : "\x03");
    while (bench::nowNs() - fromNs < 5000000000 && !child.hasEnded()) child.read(1, 1);
    ms.push_back(static_cast<double>(bench::nowNs() - fromNs) / 1e6);
    state.SetIterationTime(ms.back() / 1000);
  }
  close(listener);
  std::filesystem::remove_all(dir);
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["quit_ms_median"] = medianOf(ms);
    state.counters["quit_ms_max"] = ms.back();
  }
}
BENCHMARK(quitWithHungServer)
    ->ArgName("ctrl_c")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace toetsrap

BENCHMARK_MAIN();
