// The tone device on the real audio path: the console's queue through ALSA,
// into the file plugin's file (a configuration of the test's own), read back
// and measured by its zero crossings; and into a sound server of the test's
// own, over its socket and through ALSA's pulse plugin, heard on its sink's
// monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/driver.h"
#include "app/program.h"
#include "platform/audio/audio_tone_device.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/console/console.h"
#include "sounds/sounds.h"
#include "support/real_clock.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace toetsrap {
namespace {

using testing::RealClock;
using testing::ScopedEnv;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::SoundServer;

constexpr double kFullScale = 32768;

std::string scratchPath(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "toetsrap_" + stem + "_" + info->name() + "_" +
         std::to_string(getpid()) + ".raw";
}

// An ALSA configuration of this test's own, in force while the object lives.
struct AlsaConfig {
  AlsaConfig(const std::string& stem, const std::string& text)
      : path(scratchPath(stem) + ".conf"), env("ALSA_CONFIG_PATH", path) {
    std::ofstream(path) << text;
  }
  ~AlsaConfig() { std::filesystem::remove(path); }
  std::string path;
  ScopedEnv env;
};

// The default device as ALSA's file plugin: what the device plays goes into a
// scratch file of this test, sample for sample.
struct FileAudio {
  explicit FileAudio(const std::string& stem)
      : path(scratchPath(stem)),
        config(stem, "pcm.!default { type file slave.pcm { type null } file \"" + path +
                         "\" format raw }\n") {}
  ~FileAudio() { std::filesystem::remove(path); }
  std::vector<std::int16_t> samples() const {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::copy_n(bytes.data(), out.size() * 2, reinterpret_cast<char*>(out.data()));
    return out;
  }
  std::string path;
  AlsaConfig config;
};

// Devices that fail to open, each in a way that makes ALSA talk.
const char* const kNoCard = "pcm.!default { type hw card 7 }\n";
const char* const kMissingPlugin = "pcm.!default { type toetsrap_no_such_plugin }\n";

// A program clock that runs in real time, as the terminal machine's does, or
// a little off it, as an audio device's clock may be from the computer's.

// The console on the real clock, with its tones going to the device under test
// and noted on the way, so that a test knows what the queue asked for.
class RealClockMachine final : public Machine, private ToneDevice {
 public:
  explicit RealClockMachine(const RealClock& clock) : clock_(clock) {}
  void attach(ToneDevice& device) { device_ = &device; }
  const std::vector<ScheduledTone>& queued() const { return queued_; }

  Subticks nowSubticks() override { return clock_.nowSubticks(); }
  Ticks ticksSinceMidnightAtOrigin() override { return Ticks{0}; }
  std::string takeKey() override { return ""; }
  void waitUntil(Subticks deadline, bool) override {
    if (deadline != kNoDeadline) clock_.sleepUntilSubtick(deadline);
  }
  void present(const Screen&) override {}
  ToneDevice& tones() override { return *this; }
  bool monochrome() override { return false; }

 private:
  void play(const ScheduledTone& tone) override {
    queued_.push_back(tone);
    device_->play(tone);
  }
  const RealClock& clock_;
  ToneDevice* device_ = nullptr;
  std::vector<ScheduledTone> queued_;
};

ToneDeviceHooks hooksOn(const RealClock& clock, int* bells = nullptr) {
  return ToneDeviceHooks{[&clock] { return clock.nowSubticks().count(); },
                         [bells] {
                           if (bells) ++*bells;
                         }};
}

// One stretch of sound in the stream, bounded by the zeros of its soft edges.
struct Heard {
  std::int64_t firstSample = 0;  // the zero its fade-in starts from
  std::int64_t endSample = 0;    // one past the zero its fade-out ends in
  double frequencyHz = 0;
};

// Splits the stream at every run of two or more zero samples (one zero alone
// is a crossing that fell on a sample) and measures each stretch's pitch from
// its interpolated zero crossings.
std::vector<Heard> listenTo(const std::vector<std::int16_t>& x, int sampleRateHz) {
  std::vector<Heard> heard;
  const auto n = static_cast<std::int64_t>(x.size());
  std::int64_t i = 0;
  while (i < n) {
    if (x[i] == 0) {
      ++i;
      continue;
    }
    const std::int64_t first = i;
    std::int64_t last = i;  // last nonzero sample
    std::vector<double> crossings;
    std::int64_t previous = i;
    for (std::int64_t j = i + 1; j < n; ++j) {
      if (x[j] == 0) {
        if (j + 1 >= n || x[j + 1] == 0) break;
        continue;
      }
      if ((x[j] > 0) != (x[previous] > 0)) {
        const double a = x[previous], b = x[j];
        crossings.push_back(static_cast<double>(previous) +
                            a / (a - b) * static_cast<double>(j - previous));
      }
      previous = last = j;
    }
    Heard h;
    h.firstSample = first - 1;
    h.endSample = last + 2;
    if (crossings.size() >= 2) {
      const double spanSeconds = (crossings.back() - crossings.front()) / sampleRateHz;
      h.frequencyHz = static_cast<double>(crossings.size() - 1) / 2 / spanSeconds;
    }
    heard.push_back(h);
    i = last + 1;
  }
  return heard;
}

// The program time at which stream sample `sample` sounds, from the anchor in
// force there.
double subtickOfSample(const std::vector<StreamAnchor>& anchors, int rate, std::int64_t sample) {
  const StreamAnchor* in = &anchors.front();
  for (const StreamAnchor& a : anchors) {
    if (a.sample <= sample) in = &a;
  }
  return static_cast<double>(in->subtick) +
         static_cast<double>(sample - in->sample) * kSubticksPerSecond / rate;
}

// How late a tone may start when it finds the stream stopped: the thread was
// woken late, or the stream was still written ahead with the last one's tail.
constexpr double kLatestStartSeconds = 0.030;

// Checks a render against what the queue asked for: each audible tone with
// its length and pitch; tones that follow back to back (a silent one between
// them included) exactly as far apart as queued, without a gap; the first tone
// and those after a pause where the clock puts them (no earlier, and no later
// than a late start); silence elsewhere, with no hard edges anywhere.
void expectStreamPlays(const std::vector<std::int16_t>& x, int rate,
                       const std::vector<StreamAnchor>& anchors,
                       const std::vector<ScheduledTone>& queued) {
  ASSERT_FALSE(anchors.empty()) << "the stream never started";
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    EXPECT_GT(anchors[i].sample, anchors[i - 1].sample);
    EXPECT_GT(anchors[i].subtick, anchors[i - 1].subtick);
  }
  const double samplesPerSubtick = rate / kSubticksPerSecond;
  const double oneMs = rate / 1000.0;
  const double oneMsSubticks = kSubticksPerSecond / 1000;
  const std::vector<Heard> heard = listenTo(x, rate);
  std::size_t k = 0;                        // the next heard stretch
  const ScheduledTone* previous = nullptr;  // the last audible tone
  bool joinedSincePrevious = false;         // every tone since it followed back to back
  const ScheduledTone* lastQueued = nullptr;
  for (const ScheduledTone& t : queued) {
    const bool joined = lastQueued != nullptr &&
                        t.start.count() == lastQueued->start.count() + lastQueued->length.count();
    const bool joinedToPrevious = joined && lastQueued == previous;
    joinedSincePrevious = joinedSincePrevious && joined;
    lastQueued = &t;
    if (t.frequencyHz * 2 >= rate) continue;  // too high for the stream: silent
    SCOPED_TRACE(::testing::Message() << "tone " << k << ": " << t.frequencyHz << " Hz, "
                                      << t.length.count() << "/32 tick");
    ASSERT_LT(k, heard.size()) << "a tone was not heard";
    const Heard& h = heard[k];
    EXPECT_NEAR(h.frequencyHz, t.frequencyHz, t.frequencyHz * 0.01);
    EXPECT_NEAR(static_cast<double>(h.endSample - h.firstSample),
                static_cast<double>(t.length.count()) * samplesPerSubtick, oneMs);
    if (previous != nullptr && joinedSincePrevious) {
      const double queuedApart = static_cast<double>(t.start.count() - previous->start.count() -
                                                     previous->length.count()) *
                                 samplesPerSubtick;
      const std::int64_t heardApart = h.firstSample - heard[k - 1].endSample;
      EXPECT_NEAR(static_cast<double>(heardApart), queuedApart, oneMs);
      // Back to back, the two soft edges meet in a zero or two and nothing more.
      if (joinedToPrevious) {
        EXPECT_LE(heardApart, 1) << "gap between tones";
      }
    } else {
      const double heardAt = subtickOfSample(anchors, rate, h.firstSample);
      const auto due = static_cast<double>(t.start.count());
      EXPECT_GE(heardAt, due - oneMsSubticks) << "sounded early";
      EXPECT_LE(heardAt, due + kLatestStartSeconds * kSubticksPerSecond + oneMsSubticks)
          << "sounded late";
    }
    previous = &t;
    joinedSincePrevious = true;
    ++k;
  }
  EXPECT_EQ(k, heard.size()) << "sound that was not queued";
  // The last fade-out is followed by silence before the stream stops.
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(static_cast<std::int64_t>(x.size()) - heard.back().endSample, rate / 200);

  int peak = 0, steepest = 0;
  for (std::size_t n = 0; n + 1 < x.size(); ++n) {
    peak = std::max(peak, std::abs(static_cast<int>(x[n])));
    steepest = std::max(steepest, std::abs(x[n + 1] - x[n]));
  }
  EXPECT_GT(peak, 0.1 * kFullScale) << "too soft to hear";
  EXPECT_LT(peak, 0.5 * kFullScale) << "louder than moderate";
  // A hard edge jumps the whole swing (twice the peak) in one sample.
  EXPECT_LT(steepest, 0.7 * peak) << "an edge that cracks";
}

// Polls until the device has reached state; false after timeout.
bool waitForState(const AudioToneDevice& device, AudioToneDevice::State state,
                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (device.state() != state && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return device.state() == state;
}

// Opens the device on the file plugin, lets the caller queue tones through the
// console, waits until they have played, closes, and checks the file.
template <typename QueueTones>
void renderAndCheck(const std::string& stem, QueueTones queueTones, double clockRate = 1.0) {
  FileAudio file(stem);
  RealClock clock{clockRate};
  RealClockMachine machine(clock);
  std::vector<StreamAnchor> anchors;
  int rate = 0;
  {
    AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open) << "the file plugin did not open";
    rate = device.streamInfo().sampleRateHz;
    machine.attach(device);
    Program p(machine);
    queueTones(p, clock);
    const ScheduledTone& last = machine.queued().back();
    clock.sleepUntilSubtick(Subticks{last.start.count() + last.length.count() +
                                     static_cast<std::int64_t>(0.1 * kSubticksPerSecond)});
    // Between tones the stream stands still.
    EXPECT_TRUE(waitForState(device, AudioToneDevice::State::open, 0ms));
    EXPECT_FALSE(device.sounding());
    anchors = device.anchors();
  }
  expectStreamPlays(file.samples(), rate, anchors, machine.queued());
}

TEST(AudioToneDevice, PlaysTheFanfareBackToBack) {
  renderAndCheck("fanfare", [](Program& p, const RealClock&) {
    playTone(p, 100, 5);
    for (int hz = 200; hz <= 700; hz += 100) playTone(p, hz, 3);
  });
}

TEST(AudioToneDevice, PlaysErrorTonesAndTheClickWithSilenceBetween) {
  renderAndCheck("errors", [](Program& p, const RealClock& clock) {
    // The wrong-key tone with the second's click right behind it.
    playTone(p, 200, 1);
    playTone(p, 1000, 0.1);
    clock.sleepUntilSubtick(clock.nowSubticks() + Ticks{4});
    // The other screens' error tone; then a tone too high for the stream, which
    // keeps its time in silence before the last one.
    playTone(p, 200, 2);
    playTone(p, 32767, 1);
    playTone(p, 1000, 1);
    // A tone that comes while the last one's tail is still being written.
    clock.sleepUntilSubtick(clock.nowSubticks() + Ticks{2});
    playTone(p, 300, 1);
    // The click queued behind a tone that is already sounding, just before its end.
    clock.sleepUntilSubtick(clock.nowSubticks() + Ticks{4});
    playTone(p, 200, 1);
    clock.sleepUntilSubtick(clock.nowSubticks() + Ticks{1} - Subticks{8});
    playTone(p, 1000, 0.1);
  });
}

TEST(AudioToneDevice, AClockOffTheDevicesKeepsTheTonesWhole) {
  // The program's clock and the device's never run quite alike; each burst
  // is anchored anew, so neither a fast nor a slow clock cuts a tone short.
  for (const double clockRate : {1.05, 0.95}) {
    SCOPED_TRACE(::testing::Message() << "program clock at " << clockRate << " x the stream's");
    renderAndCheck(
        "drift",
        [](Program& p, const RealClock& clock) {
          for (int i = 0; i < 3; ++i) {
            playTone(p, 1000, 1);
            playTone(p, 500, 2);
            clock.sleepUntilSubtick(clock.nowSubticks() + Ticks{8});
          }
        },
        clockRate);
  }
}

TEST(AudioToneDevice, SlowOpenReturnsAtOnceAndPlaysWhatIsLeftOfTheQueue) {
  FileAudio file("slow");
  RealClock clock;
  const std::int64_t lengthSubticks = 16 * kSubticksPerTick;
  ScheduledTone overBeforeOpen{200, clock.nowSubticks(), Ticks{2}};
  ScheduledTone runningAtOpen{1000, overBeforeOpen.start + overBeforeOpen.length,
                              Subticks{lengthSubticks}};
  std::vector<StreamAnchor> anchors;
  int rate = 0;
  std::int64_t openedAt = 0;
  {
    const auto before = Clock::now();
    AudioDeviceOptions options;
    options.openDelay = 400ms;
    AudioToneDevice device(hooksOn(clock), options);
    EXPECT_LT(Clock::now() - before, 50ms) << "opening held up the program";
    EXPECT_EQ(device.state(), AudioToneDevice::State::opening);
    device.play(overBeforeOpen);
    device.play(runningAtOpen);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    openedAt = clock.nowSubticks().count();
    rate = device.streamInfo().sampleRateHz;
    clock.sleepUntilSubtick(Subticks{runningAtOpen.start.count() + lengthSubticks +
                                     static_cast<std::int64_t>(0.1 * kSubticksPerSecond)});
    anchors = device.anchors();
  }
  const std::vector<Heard> heard = listenTo(file.samples(), rate);
  ASSERT_EQ(heard.size(), 1u) << "the tone that was over must not sound";
  EXPECT_NEAR(heard[0].frequencyHz, 1000, 10);
  // The rest of the tone, from about when the device opened to its end.
  const double subticksPerSample = kSubticksPerSecond / rate;
  EXPECT_NEAR(subtickOfSample(anchors, rate, heard[0].endSample),
              static_cast<double>(runningAtOpen.start.count() + lengthSubticks),
              2 * subticksPerSample);
  // Not before the open could end, nor later than a late start after it.
  const double startedAt = subtickOfSample(anchors, rate, heard[0].firstSample);
  EXPECT_GE(startedAt, 0.4 * kSubticksPerSecond - kLatestStartSeconds * kSubticksPerSecond);
  EXPECT_LE(startedAt, static_cast<double>(openedAt) + kLatestStartSeconds * kSubticksPerSecond);
}

TEST(AudioToneDevice, ClosingDuringASlowOpenDoesNotWaitForIt) {
  // A device that would not answer within the test: the way out stays quick.
  FileAudio file("closing");
  RealClock clock;
  const auto before = Clock::now();
  {
    AudioDeviceOptions options;
    options.openDelay = 10s;
    AudioToneDevice device(hooksOn(clock), options);
    device.play(ScheduledTone{1000, clock.nowSubticks(), Subticks{3}});
  }
  EXPECT_LT(Clock::now() - before, 200ms) << "closing waited for the open";
}

TEST(AudioToneDevice, WithoutADeviceRingsTheBellOncePerErrorTone) {
  AlsaConfig config("nocard", kNoCard);
  RealClock clock;
  RealClockMachine machine(clock);
  int bells = 0;
  AudioToneDevice device(hooksOn(clock, &bells), AudioDeviceOptions{});
  ASSERT_TRUE(device.waitUntilSettled(5s));
  ASSERT_EQ(device.state(), AudioToneDevice::State::failed);
  machine.attach(device);
  Program p(machine);
  playErrorTone(p);
  playWrongKeyTone(p);
  playClick(p);
  playFanfare(p);       // 200 Hz among its notes, yet no refusal
  playTone(p, 200, 2);  // a plain tone of the refusal's pitch and length
  playErrorTone(p);
  EXPECT_EQ(bells, 3);
}

TEST(AudioToneDevice, LeavesTheSignalsToTheProgram) {
  // The terminal machine turns these into a normal way out; the audio library
  // and its plugins must not take them over.
  std::optional<SoundServer> server;
  std::optional<FileAudio> file;
  if (SoundServer::unavailableReason().empty()) {
    server.emplace();
  } else {
    file.emplace("signals");
  }
  std::optional<ScopedEnv> config;
  if (server) config.emplace("ALSA_CONFIG_PATH", server->alsaConfigPath());
  RealClock clock;
  for (const int signo : {SIGINT, SIGTERM, SIGPIPE}) {
    struct sigaction before {};
    sigaction(signo, nullptr, &before);
    {
      AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
      ASSERT_TRUE(device.waitUntilSettled(5s));
      ASSERT_EQ(device.state(), AudioToneDevice::State::open);
      device.play(ScheduledTone{1000, clock.nowSubticks(), Subticks{3}});
      std::this_thread::sleep_for(50ms);
      struct sigaction during {};
      sigaction(signo, nullptr, &during);
      EXPECT_EQ(during.sa_handler, before.sa_handler) << strsignal(signo);
    }
    struct sigaction after {};
    sigaction(signo, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << strsignal(signo);
  }
}

// The virtual machine with its tones going to the device under test instead.
class VirtualMachineWithDevice final : public Machine {
 public:
  VirtualMachineWithDevice(VirtualMachine& vm, ToneDevice& device) : vm_(vm), device_(device) {}
  Subticks nowSubticks() override { return vm_.nowSubticks(); }
  Ticks ticksSinceMidnightAtOrigin() override { return vm_.ticksSinceMidnightAtOrigin(); }
  std::string takeKey() override { return vm_.takeKey(); }
  void waitUntil(Subticks deadline, bool wakeOnKey) override { vm_.waitUntil(deadline, wakeOnKey); }
  void present(const Screen& screen) override { vm_.present(screen); }
  ToneDevice& tones() override { return device_; }
  bool monochrome() override { return vm_.monochrome(); }

 private:
  VirtualMachine& vm_;
  ToneDevice& device_;
};

TEST(AudioToneDevice, WithoutADeviceTheProgramRunsAndRingsForEachRefusedKey) {
  AlsaConfig config("plugin", kMissingPlugin);
  VirtualMachine vm;
  int bells = 0;
  AudioToneDevice device(ToneDeviceHooks{[] { return std::int64_t{0}; }, [&bells] { ++bells; }},
                         AudioDeviceOptions{});
  ASSERT_TRUE(device.waitUntilSettled(5s));
  VirtualMachineWithDevice machine(vm, device);
  // A refused key on the title screen, in the menu and on the instructions page.
  const char* keys[] = {"x", " ", "5", "2", "q", "\x1b", "9"};
  std::int64_t tick = 20;
  for (const char* key : keys) vm.typeAt(tick += 10, key);
  vm.setTimeLimitTicks(100000);
  Program p(machine);
  int status = -1;
  try {
    runDriver(p);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bells, 3);
}

int threadsOfThisProcess() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Runs body with standard error pointed into a file and returns what arrived.
template <typename Body>
std::string standardErrorOf(Body body) {
  const std::string path = scratchPath("stderr");
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  dup2(file, 2);
  close(file);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return text;
}

TEST(AudioToneDevice, PrintsNothingAndLeavesNoThreadOnAnyDevice) {
  // A card that is not there and a plugin that is not installed make ALSA
  // print; a sound server that does not answer makes its client library talk.
  const std::string silentFile = scratchPath("quiet");
  struct Case {
    const char* what;
    std::string config;
    AudioToneDevice::State settled;
  };
  const Case cases[] = {
      {"no card", kNoCard, AudioToneDevice::State::failed},
      {"a missing plugin", kMissingPlugin, AudioToneDevice::State::failed},
      {"a sound server that is not there",
       "pcm.!default { type pulse server \"unix:" + scratchPath("nothing") + "\" }\n",
       AudioToneDevice::State::failed},
      {"the file plugin",
       "pcm.!default { type file slave.pcm { type null } file \"" + silentFile +
           "\" format raw }\n",
       AudioToneDevice::State::open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.config.find("pulse") != std::string::npos && !SoundServer::unavailableReason().empty()) {
      continue;  // without the plugin this is the missing plugin again
    }
    AlsaConfig config(std::string("quiet_") + std::to_string(&c - cases), c.config);
    RealClock clock;
    const int threadsBefore = threadsOfThisProcess();
    const std::string printed = standardErrorOf([&] {
      AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
      ASSERT_TRUE(device.waitUntilSettled(5s));
      EXPECT_EQ(device.state(), c.settled);
      device.play(ScheduledTone{1000, clock.nowSubticks(), Subticks{3}});
      device.play(
          ScheduledTone{200, clock.nowSubticks() + Subticks{3}, Subticks{3}, ToneKind::wrongKey});
      std::this_thread::sleep_for(50ms);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
  }
  std::filesystem::remove(silentFile);
}

// A scratch directory of this test, removed with everything in it.
struct ScratchDir {
  explicit ScratchDir(const std::string& stem) : path(scratchPath(stem)) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  // A listening socket, as a sound server leaves one (the directories on the way made).
  void addSocket(const std::string& name) const {
    const std::filesystem::path file = path / name;
    std::filesystem::create_directories(file.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(file.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, file.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  void addFile(const std::string& name) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name).put('\0');
  }
  std::filesystem::path path;
};

TEST(AudioPlausibility, LoadsTheLibraryOnlyWhereSoundCanBe) {
  struct Case {
    const char* what;
    std::optional<std::string> alsaConfig;
    std::optional<std::string> pulseServer;
    std::vector<std::string> homeFiles;       // under HOME
    std::vector<std::string> runtimeSockets;  // under XDG_RUNTIME_DIR
    std::vector<std::string> soundDevices;    // under the sound device directory
    bool plausible;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, {}, false},
      {"an audio configuration chosen", "/etc/toetsrap.conf", {}, {}, {}, {}, true},
      {"an empty configuration choice", "", {}, {}, {}, {}, false},
      {"the user's own audio configuration", {}, {}, {".asoundrc"}, {}, {}, true},
      {"other files of the user's only", {}, {}, {".asoundrc.bak", ".config/x"}, {}, {}, false},
      {"a remote sound server", {}, "tcp:soundhost", {}, {}, {}, true},
      {"an empty sound server", {}, "", {}, {}, {}, false},
      {"a PulseAudio socket", {}, {}, {}, {"pulse/native"}, {}, true},
      {"a PipeWire socket", {}, {}, {}, {"pipewire-0"}, {}, true},
      {"only a display server's socket", {}, {}, {}, {"wayland-0"}, {}, false},
      {"a playback device", {}, {}, {}, {}, {"controlC0", "pcmC0D3p"}, true},
      {"capture, control, sequencer and timer only",
       {},
       {},
       {},
       {},
       {"pcmC0D0c", "controlC0", "seq", "timer"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir runtime("runtime");
    ScratchDir home("home");
    ScratchDir sound("snd");
    for (const std::string& name : c.runtimeSockets) runtime.addSocket(name);
    for (const std::string& name : c.homeFiles) home.addFile(name);
    for (const std::string& name : c.soundDevices) sound.addFile(name);
    ScopedEnv config("ALSA_CONFIG_PATH", c.alsaConfig);
    ScopedEnv server("PULSE_SERVER", c.pulseServer);
    ScopedEnv homeDir("HOME", home.path.string());
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path.string());
    EXPECT_EQ(audioIsPlausible(sound.path.string()), c.plausible);
  }
  // Without a sound device directory, a home or a runtime directory nothing is plausible either.
  ScopedEnv config("ALSA_CONFIG_PATH", std::nullopt);
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  ScopedEnv homeDir("HOME", std::nullopt);
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(audioIsPlausible(scratchPath("no_such_dir")));
}

TEST(AudioToneDevice, WithoutSoundOrWithoutTheLibraryRingsTheBell) {
  ScratchDir noSound("nosnd");
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  ScopedEnv homeDir("HOME", noSound.path.string());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", noSound.path.string());
  struct Case {
    const char* what;
    std::optional<std::string> alsaConfig;
    std::string library;
    bool settledAtOnce;  // no background thread at all
  };
  const std::string fileConfig = scratchPath("nolib") + ".conf";
  std::ofstream(fileConfig) << "pcm.!default { type null }\n";
  const Case cases[] = {
      {"no sound on this machine", std::nullopt, "libasound.so.2", true},
      {"the audio library missing", fileConfig, "libtoetsrap_no_such_library.so.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv config("ALSA_CONFIG_PATH", c.alsaConfig);
    AudioDeviceOptions options;
    options.alsaLibrary = c.library;
    options.soundDeviceDir = noSound.path.string();
    options.retryFailedAfter = 0ms;
    RealClock clock;
    int bells = 0;
    const int threadsBefore = threadsOfThisProcess();
    AudioToneDevice device(hooksOn(clock, &bells), options);
    if (c.settledAtOnce) {
      EXPECT_EQ(device.state(), AudioToneDevice::State::failed);
      EXPECT_EQ(threadsOfThisProcess(), threadsBefore);
    }
    ASSERT_TRUE(device.waitUntilSettled(5s));
    EXPECT_EQ(device.state(), AudioToneDevice::State::failed);
    device.play(ScheduledTone{200, clock.nowSubticks(), Ticks{1}, ToneKind::wrongKey});
    device.play(ScheduledTone{1000, clock.nowSubticks(), Subticks{3}});
    EXPECT_EQ(bells, 1);
    // Neither is tried again: nothing here could do better later.
    EXPECT_EQ(device.state(), AudioToneDevice::State::failed);
  }
  std::filesystem::remove(fileConfig);
}

TEST(AudioToneDevice, ClosesWhileSilentAndAfterwardsPlaysTheFanfareWhole) {
  FileAudio file("idle");
  RealClock clock;
  RealClockMachine machine(clock);
  AudioDeviceOptions options;
  options.closeWhenSilentFor = 300ms;
  // A slow reopen: the fanfare is due before the new stream can start.
  options.openDelay = 200ms;
  {
    AudioToneDevice device(hooksOn(clock), options);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    machine.attach(device);
    Program p(machine);
    // A click every 200 ms, as the typing test's each second: the device stays
    // open, but its stream runs only for the click.
    for (int click = 0; click < 5; ++click) {
      playTone(p, 1000, 0.1);
      clock.sleepUntilSubtick(clock.nowSubticks() +
                              Subticks{static_cast<std::int64_t>(0.2 * kSubticksPerSecond)});
      EXPECT_EQ(device.state(), AudioToneDevice::State::open);
      EXPECT_FALSE(device.sounding());
    }
    ASSERT_TRUE(waitForState(device, AudioToneDevice::State::closed, 2s));

    const std::size_t clicks = machine.queued().size();
    playTone(p, 100, 5);
    for (int hz = 200; hz <= 700; hz += 100) playTone(p, hz, 3);
    EXPECT_EQ(device.state(), AudioToneDevice::State::opening);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    const ScheduledTone& last = machine.queued().back();
    clock.sleepUntilSubtick(Subticks{last.start.count() + last.length.count() +
                                     static_cast<std::int64_t>(0.45 * kSubticksPerSecond)});
    const std::vector<StreamAnchor> anchors = device.anchors();
    // Once the fanfare is over the device closes again.
    EXPECT_TRUE(waitForState(device, AudioToneDevice::State::closed, 2s));
    // The clicks went to the first stream; the file holds the second one,
    // which started late (the slow open) with the fanfare whole.
    std::vector<ScheduledTone> fanfare(machine.queued().begin() + clicks, machine.queued().end());
    const std::vector<std::int16_t> x = file.samples();
    const std::vector<Heard> heard = listenTo(x, 48000);
    ASSERT_EQ(heard.size(), 7u);
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(heard[i].frequencyHz, fanfare[i].frequencyHz, fanfare[i].frequencyHz * 0.01);
      EXPECT_NEAR(static_cast<double>(heard[i].endSample - heard[i].firstSample),
                  static_cast<double>(fanfare[i].length.count()) * 48000 / kSubticksPerSecond, 48);
      if (i > 0) {
        EXPECT_LE(heard[i].firstSample - heard[i - 1].endSample, 1) << "gap";
      }
    }
    ASSERT_FALSE(anchors.empty());
    EXPECT_EQ(anchors.front().subtick, fanfare.front().start.count());
  }
}

// The two ways to the sound server: spoken to over its socket, as the
// program does wherever it finds one, and through ALSA's plugin for it, where
// ALSA's default device leads there.
enum class Route { socket, alsaPlugin };

void PrintTo(Route route, std::ostream* out) {
  *out << (route == Route::socket ? "over its socket" : "through ALSA's plugin");
}

class ToTheSoundServer : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    const std::string why = GetParam() == Route::socket
                                ? SoundServer::unavailableReason()
                                : SoundServer::unavailableThroughAlsaReason();
    if (!why.empty()) GTEST_SKIP() << why;
    server_.emplace();
    ASSERT_TRUE(server_->running()) << "the sound server did not start";
    config_.emplace("ALSA_CONFIG_PATH", server_->alsaConfigPath());
  }
  AudioDeviceOptions options() const {
    AudioDeviceOptions options;
    if (GetParam() == Route::socket) {
      options.serverSockets = {server_->socketPath()};
      options.alsaLibrary = "libtoetsrap_no_such_library.so";  // so that nothing else plays
    }
    return options;
  }
  std::optional<SoundServer> server_;
  std::optional<ScopedEnv> config_;
};

INSTANTIATE_TEST_SUITE_P(Routes, ToTheSoundServer,
                         ::testing::Values(Route::socket, Route::alsaPlugin),
                         [](const ::testing::TestParamInfo<Route>& route) {
                           return route.param == Route::socket ? "OverItsSocket"
                                                               : "ThroughAlsasPlugin";
                         });

TEST_P(ToTheSoundServer, EachToneIsHeardAtItsPitchAndInStep) {
  SoundServer& server = *server_;
  RealClock clock;
  RealClockMachine machine(clock);
  AudioToneDevice device(hooksOn(clock), options());
  ASSERT_TRUE(device.waitUntilSettled(5s));
  ASSERT_EQ(device.state(), AudioToneDevice::State::open);
  ASSERT_TRUE(server.startRecording());
  machine.attach(device);
  Program p(machine);
  const auto pause = [&clock](double seconds) {
    clock.sleepUntilSubtick(clock.nowSubticks() +
                            Subticks{static_cast<std::int64_t>(seconds * kSubticksPerSecond)});
  };
  playErrorTone(p);
  pause(0.4);
  playClick(p);
  pause(0.4);
  playWrongKeyTone(p);
  playClick(p);  // queued right behind the wrong key
  pause(0.4);
  playFanfare(p);
  pause(1.6);
  const std::vector<std::int16_t> x = server.stopRecording();
  const std::vector<ScheduledTone>& queued = machine.queued();
  const std::vector<Heard> heard = listenTo(x, SoundServer::kRateHz);
  ASSERT_EQ(heard.size(), queued.size());
  const double samplesPerSubtick = SoundServer::kRateHz / kSubticksPerSecond;
  const double oneMs = SoundServer::kRateHz / 1000.0;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "tone " << i << ": " << queued[i].frequencyHz << " Hz");
    EXPECT_NEAR(heard[i].frequencyHz, queued[i].frequencyHz, queued[i].frequencyHz * 0.01);
    const ScheduledTone* before = i == 0 ? nullptr : &queued[i - 1];
    const bool joined = before != nullptr &&
                        queued[i].start.count() == before->start.count() + before->length.count();
    // A tone that starts the stream anew through ALSA's plugin may lose its
    // first milliseconds on the server (what its sink had rendered ahead),
    // should the silence the device puts before it not cover that under load.
    // Over the socket the silence covers it: the tone is heard whole.
    const double startLoss = joined || GetParam() == Route::socket ? 0 : 4 * oneMs;
    EXPECT_NEAR(static_cast<double>(heard[i].endSample - heard[i].firstSample),
                static_cast<double>(queued[i].length.count()) * samplesPerSubtick - startLoss / 2,
                oneMs + startLoss / 2);
    if (before == nullptr) continue;
    const double queuedApart =
        static_cast<double>(queued[i].start.count() - before->start.count()) * samplesPerSubtick;
    const auto heardApart = static_cast<double>(heard[i].firstSample - heard[i - 1].firstSample);
    if (joined) {
      EXPECT_NEAR(static_cast<double>(heard[i].firstSample - heard[i - 1].endSample), 0, 1)
          << "not back to back";
    } else {
      // Apart as the clock put them; each may start a little late.
      EXPECT_NEAR(heardApart, queuedApart, kLatestStartSeconds * SoundServer::kRateHz);
    }
  }
}

TEST_P(ToTheSoundServer, AServerThatGoesAwayGetsTheBellUntilItIsBack) {
  SoundServer& server = *server_;
  RealClock clock;
  int bells = 0;
  AudioDeviceOptions options = this->options();
  options.retryFailedAfter = 200ms;
  AudioToneDevice device(hooksOn(clock, &bells), options);
  ASSERT_TRUE(device.waitUntilSettled(5s));
  ASSERT_EQ(device.state(), AudioToneDevice::State::open);
  const auto refuse = [&] {
    device.play(ScheduledTone{200, clock.nowSubticks(), Ticks{2}, ToneKind::refusedKey});
    std::this_thread::sleep_for(150ms);
  };

  server.stop();
  // The device finds out at the next tone; from then on the bell answers.
  for (int i = 0; i < 20 && bells == 0; ++i) refuse();
  ASSERT_GT(bells, 0) << "no bell once the server had gone";
  EXPECT_EQ(device.state(), AudioToneDevice::State::failed);

  ASSERT_TRUE(server.start());
  for (int i = 0; i < 20 && device.state() != AudioToneDevice::State::open; ++i) refuse();
  ASSERT_EQ(device.state(), AudioToneDevice::State::open) << "the server's return went unnoticed";
  const int bellsWhileAway = bells;
  ASSERT_TRUE(server.startRecording());
  refuse();
  std::this_thread::sleep_for(150ms);
  const std::vector<Heard> heard = listenTo(server.stopRecording(), SoundServer::kRateHz);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NEAR(heard[0].frequencyHz, 200, 2);
  EXPECT_EQ(bells, bellsWhileAway) << "the bell rang beside the tone";
}

}  // namespace
}  // namespace toetsrap
