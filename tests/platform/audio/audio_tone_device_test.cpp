// The tone device on the real audio path: the console's queue through SDL2
// into the disk driver's file, read back and measured by its zero crossings.
// The disk driver runs in real time, so each render is kept to about a second.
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

#include "platform/audio/audio_tone_device.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/console/console.h"
#include "shell/console/program.h"
#include "shell/driver/driver.h"
#include "shell/sounds/sounds.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSubticksPerSecond = kTicksPerSecond * kSubticksPerTick;
constexpr double kFullScale = 32768;

// Sets (or, given nullopt, unsets) an environment variable for one scope and
// puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string scratchPath(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "toetsrap_" + stem + "_" + info->name() + "_" +
         std::to_string(getpid()) + ".raw";
}

// The disk driver, always writing to a scratch file of this test.
struct DiskAudio {
  explicit DiskAudio(const std::string& stem)
      : path(scratchPath(stem)),
        driver("SDL_AUDIODRIVER", "disk"),
        file("SDL_DISKAUDIOFILE", path) {}
  ~DiskAudio() { std::filesystem::remove(path); }
  std::vector<std::int16_t> samples() const {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::copy_n(bytes.data(), out.size() * 2, reinterpret_cast<char*>(out.data()));
    return out;
  }
  std::string path;
  ScopedEnv driver;
  ScopedEnv file;
};

// A program clock that runs in real time, as the terminal machine's does, or
// a little off it, as an audio device's clock may be from the computer's.
struct RealClock {
  double rate = 1.0;
  Clock::time_point origin = Clock::now();
  std::int64_t nowSubticks() const {
    const std::chrono::duration<double> elapsed = Clock::now() - origin;
    return static_cast<std::int64_t>(elapsed.count() * rate * kSubticksPerSecond);
  }
  void sleepUntilSubtick(std::int64_t subtick) const {
    const std::chrono::duration<double> elapsed(static_cast<double>(subtick) / kSubticksPerSecond /
                                                rate);
    std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(elapsed));
  }
};

// The console on the real clock, with its tones going to the device under test
// and noted on the way, so that a test knows what the queue asked for.
class RealClockMachine final : public Machine, private ToneDevice {
 public:
  explicit RealClockMachine(const RealClock& clock) : clock_(clock) {}
  void attach(ToneDevice& device) { device_ = &device; }
  const std::vector<ScheduledTone>& queued() const { return queued_; }

  std::int64_t nowSubticks() override { return clock_.nowSubticks(); }
  std::int64_t ticksSinceMidnightAtOrigin() override { return 0; }
  std::string takeKey() override { return ""; }
  void waitUntil(std::int64_t deadlineSubticks, bool) override {
    if (deadlineSubticks != kNoDeadline) clock_.sleepUntilSubtick(deadlineSubticks);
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
  return ToneDeviceHooks{[&clock] { return clock.nowSubticks(); },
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

std::int64_t expectedSample(const AudioStreamInfo& info, std::int64_t subtick) {
  return info.leadSamples +
         std::llround(static_cast<double>((subtick - info.anchorSubtick) * info.sampleRateHz) /
                      kSubticksPerSecond);
}

// Checks a render against what the queue asked for: each audible tone with
// its length and pitch; tones that follow back to back (a silent one between
// them included) exactly as far apart as queued, without a gap; the first tone
// and those after a pause where the clock puts them, within two buffers (SDL
// may write a buffer of silence before the first callback, and while nothing
// sounds the device sets a lagging stream back onto the clock); silence
// elsewhere, with no hard edges anywhere.
void expectStreamPlays(const std::vector<std::int16_t>& x, const AudioStreamInfo& info,
                       const std::vector<ScheduledTone>& queued) {
  const int rate = info.sampleRateHz;
  const double samplesPerSubtick = rate / kSubticksPerSecond;
  const double oneMs = rate / 1000.0;
  const std::vector<Heard> heard = listenTo(x, rate);
  std::size_t k = 0;                        // the next heard stretch
  const ScheduledTone* previous = nullptr;  // the last audible tone
  bool joinedSincePrevious = false;         // every tone since it followed back to back
  const ScheduledTone* lastQueued = nullptr;
  for (const ScheduledTone& t : queued) {
    const bool joined = lastQueued != nullptr &&
                        t.startSubtick == lastQueued->startSubtick + lastQueued->lengthSubticks;
    const bool joinedToPrevious = joined && lastQueued == previous;
    joinedSincePrevious = joinedSincePrevious && joined;
    lastQueued = &t;
    if (t.frequencyHz * 2 >= rate) continue;  // too high for the stream: silent
    SCOPED_TRACE(::testing::Message() << "tone " << k << ": " << t.frequencyHz << " Hz, "
                                      << t.lengthSubticks << "/32 tick");
    ASSERT_LT(k, heard.size()) << "a tone was not heard";
    const Heard& h = heard[k];
    EXPECT_NEAR(h.frequencyHz, t.frequencyHz, t.frequencyHz * 0.01);
    EXPECT_NEAR(static_cast<double>(h.endSample - h.firstSample),
                static_cast<double>(t.lengthSubticks) * samplesPerSubtick, oneMs);
    if (previous == nullptr) {
      EXPECT_NEAR(static_cast<double>(h.firstSample),
                  static_cast<double>(expectedSample(info, t.startSubtick)),
                  oneMs + 2 * info.bufferSamples);
    } else {
      const double queuedApart =
          static_cast<double>(t.startSubtick - previous->startSubtick - previous->lengthSubticks) *
          samplesPerSubtick;
      const std::int64_t heardApart = h.firstSample - heard[k - 1].endSample;
      if (joinedSincePrevious) {
        EXPECT_NEAR(static_cast<double>(heardApart), queuedApart, oneMs);
        // Back to back, the two soft edges meet in a zero or two and nothing more.
        if (joinedToPrevious) {
          EXPECT_LE(heardApart, 1) << "gap between tones";
        }
      } else {
        EXPECT_NEAR(static_cast<double>(heardApart), queuedApart, oneMs + 2 * info.bufferSamples);
      }
    }
    previous = &t;
    joinedSincePrevious = true;
    ++k;
  }
  EXPECT_EQ(k, heard.size()) << "sound that was not queued";
  // After the queue has run out the stream stays silent to its end.
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(static_cast<std::int64_t>(x.size()) - heard.back().endSample, rate / 10);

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

// Opens the device on the disk driver, lets the caller queue tones through the
// console, waits until they have played, closes, and checks the file.
template <typename QueueTones>
void renderAndCheck(const std::string& stem, QueueTones queueTones) {
  DiskAudio disk(stem);
  RealClock clock;
  RealClockMachine machine(clock);
  AudioStreamInfo info;
  {
    const std::int64_t beforeOpen = clock.nowSubticks();
    AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open) << "the disk driver did not open";
    info = device.streamInfo();
    // The stream is anchored to the clock while the device opens, not before or after.
    EXPECT_GE(info.anchorSubtick, beforeOpen);
    EXPECT_LE(info.anchorSubtick, clock.nowSubticks());
    machine.attach(device);
    Program p(machine);
    queueTones(p, clock);
    const ScheduledTone& last = machine.queued().back();
    // Long enough past the last tone for the lead and a stretch of silence.
    clock.sleepUntilSubtick(last.startSubtick + last.lengthSubticks +
                            static_cast<std::int64_t>(0.25 * kSubticksPerSecond));
  }
  expectStreamPlays(disk.samples(), info, machine.queued());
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
    clock.sleepUntilSubtick(clock.nowSubticks() + 4 * kSubticksPerTick);
    // The other screens' error tone; then a tone too high for the stream, which
    // keeps its time in silence before the last one.
    playTone(p, 200, 2);
    playTone(p, 32767, 1);
    playTone(p, 1000, 1);
  });
}

TEST(AudioToneDevice, SlowOpenReturnsAtOnceAndPlaysWhatIsLeftOfTheQueue) {
  DiskAudio disk("slow");
  RealClock clock;
  const std::int64_t lengthSubticks = 16 * kSubticksPerTick;
  ScheduledTone overBeforeOpen{200, clock.nowSubticks(), 2 * kSubticksPerTick};
  ScheduledTone runningAtOpen{1000, overBeforeOpen.startSubtick + overBeforeOpen.lengthSubticks,
                              lengthSubticks};
  AudioStreamInfo info;
  {
    const auto before = Clock::now();
    AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{400ms});
    EXPECT_LT(Clock::now() - before, 50ms) << "opening held up the program";
    EXPECT_EQ(device.state(), AudioToneDevice::State::opening);
    device.play(overBeforeOpen);
    device.play(runningAtOpen);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    info = device.streamInfo();
    ASSERT_GT(info.anchorSubtick, overBeforeOpen.startSubtick + overBeforeOpen.lengthSubticks);
    clock.sleepUntilSubtick(runningAtOpen.startSubtick + lengthSubticks +
                            static_cast<std::int64_t>(0.2 * kSubticksPerSecond));
  }
  const std::vector<std::int16_t> x = disk.samples();
  const std::vector<Heard> heard = listenTo(x, info.sampleRateHz);
  ASSERT_EQ(heard.size(), 1u) << "the tone that was over must not sound";
  EXPECT_NEAR(heard[0].frequencyHz, 1000, 10);
  // The rest of the tone, from the first sample the device wrote to its end.
  EXPECT_NEAR(static_cast<double>(heard[0].endSample - heard[0].firstSample),
              static_cast<double>(
                  expectedSample(info, runningAtOpen.startSubtick + runningAtOpen.lengthSubticks)),
              info.sampleRateHz / 1000);
}

TEST(AudioToneDevice, AStreamOffTheClockIsSetBackWhileSilent) {
  // Ahead of the clock a new tone would be cut short; behind it, late.
  for (const double clockRate : {1.05, 0.95}) {
    SCOPED_TRACE(::testing::Message() << "program clock at " << clockRate << " x the stream's");
    DiskAudio disk("drift");
    RealClock clock{clockRate};
    ScheduledTone played;
    std::int64_t writtenAtPlay = 0;
    AudioStreamInfo info;
    {
      AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
      ASSERT_TRUE(device.waitUntilSettled(5s));
      ASSERT_EQ(device.state(), AudioToneDevice::State::open);
      std::this_thread::sleep_for(1s);  // some 50 ms apart by now
      info = device.streamInfo();
      writtenAtPlay = device.samplesWritten();
      played = ScheduledTone{1000, clock.nowSubticks(), kSubticksPerTick};
      device.play(played);
      clock.sleepUntilSubtick(played.startSubtick + played.lengthSubticks +
                              static_cast<std::int64_t>(0.15 * kSubticksPerSecond));
    }
    const std::vector<Heard> heard = listenTo(disk.samples(), info.sampleRateHz);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(static_cast<double>(heard[0].endSample - heard[0].firstSample),
                static_cast<double>(played.lengthSubticks * info.sampleRateHz) / kSubticksPerSecond,
                info.sampleRateHz / 1000.0)
        << "cut short";
    // No further ahead of the write position than the lead and a buffer (and
    // the buffer of silence SDL may have written before the first callback).
    EXPECT_LE(heard[0].firstSample - writtenAtPlay, info.leadSamples + 2 * info.bufferSamples)
        << "late";
  }
}

TEST(AudioToneDevice, ClosingDuringASlowOpenDoesNotWaitForIt) {
  // A device that would not answer within the test: the way out stays quick.
  RealClock clock;
  const auto before = Clock::now();
  {
    AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{10s});
    device.play(ScheduledTone{1000, clock.nowSubticks(), 3});
  }
  EXPECT_LT(Clock::now() - before, 200ms) << "closing waited for the open";
}

TEST(AudioToneDevice, WithoutADeviceRingsTheBellOncePerErrorTone) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_audio_driver");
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
  // must not take them over.
  DiskAudio disk("signals");
  RealClock clock;
  for (const int signo : {SIGINT, SIGTERM}) {
    struct sigaction before {};
    sigaction(signo, nullptr, &before);
    {
      AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
      ASSERT_TRUE(device.waitUntilSettled(5s));
      ASSERT_EQ(device.state(), AudioToneDevice::State::open);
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
  std::int64_t nowSubticks() override { return vm_.nowSubticks(); }
  std::int64_t ticksSinceMidnightAtOrigin() override { return vm_.ticksSinceMidnightAtOrigin(); }
  std::string takeKey() override { return vm_.takeKey(); }
  void waitUntil(std::int64_t deadline, bool wakeOnKey) override {
    vm_.waitUntil(deadline, wakeOnKey);
  }
  void present(const Screen& screen) override { vm_.present(screen); }
  ToneDevice& tones() override { return device_; }
  bool monochrome() override { return vm_.monochrome(); }

 private:
  VirtualMachine& vm_;
  ToneDevice& device_;
};

TEST(AudioToneDevice, WithoutADeviceTheProgramRunsAndRingsForEachRefusedKey) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_audio_driver");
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

// Thread names of this process that belong to SDL's audio thread.
int sdlAudioThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("SDLAudio", 0) == 0) ++count;
  }
  return count;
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

TEST(AudioToneDevice, PrintsNothingAndLeavesNoThreadOnAnyDriver) {
  // alsa without a card makes the ALSA library print; disk makes SDL log a
  // warning; the silent driver must survive being closed.
  const std::string diskFile = scratchPath("quiet");
  ScopedEnv file("SDL_DISKAUDIOFILE", diskFile);
  for (const char* name : {"alsa", "disk", "dummy", "no_such_audio_driver"}) {
    SCOPED_TRACE(name);
    ScopedEnv driver("SDL_AUDIODRIVER", name);
    RealClock clock;
    const std::string printed = standardErrorOf([&] {
      AudioToneDevice device(hooksOn(clock), AudioDeviceOptions{});
      ASSERT_TRUE(device.waitUntilSettled(5s));
      device.play(ScheduledTone{1000, clock.nowSubticks(), 3});
      if (device.state() == AudioToneDevice::State::open) {
        // The thread names itself once it runs.
        const auto deadline = Clock::now() + 5s;  // generous for loaded machines
        while (sdlAudioThreads() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(sdlAudioThreads(), 1);
      }
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(sdlAudioThreads(), 0);
  }
  std::filesystem::remove(diskFile);
}

int threadsOfThisProcess() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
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
  void addFile(const std::string& name) const { std::ofstream(path / name).put('\0'); }
  std::filesystem::path path;
};

TEST(AudioPlausibility, LoadsTheLibraryOnlyWhereSoundCanBe) {
  struct Case {
    const char* what;
    std::optional<std::string> audioDriver;
    std::optional<std::string> pulseServer;
    std::vector<std::string> runtimeSockets;  // under XDG_RUNTIME_DIR
    std::vector<std::string> soundDevices;    // under the sound device directory
    bool plausible;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, false},
      {"a driver chosen", "disk", {}, {}, {}, true},
      {"an empty driver choice", "", {}, {}, {}, false},
      {"a remote sound server", {}, "tcp:soundhost", {}, {}, true},
      {"an empty sound server", {}, "", {}, {}, false},
      {"a PulseAudio socket", {}, {}, {"pulse/native"}, {}, true},
      {"a PipeWire socket", {}, {}, {"pipewire-0"}, {}, true},
      {"only a display server's socket", {}, {}, {"wayland-0"}, {}, false},
      {"a playback device", {}, {}, {}, {"controlC0", "pcmC0D3p"}, true},
      {"capture, control, sequencer and timer only",
       {},
       {},
       {},
       {"pcmC0D0c", "controlC0", "seq", "timer"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir runtime("runtime");
    ScratchDir sound("snd");
    for (const std::string& name : c.runtimeSockets) runtime.addSocket(name);
    for (const std::string& name : c.soundDevices) sound.addFile(name);
    ScopedEnv driver("SDL_AUDIODRIVER", c.audioDriver);
    ScopedEnv server("PULSE_SERVER", c.pulseServer);
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path.string());
    EXPECT_EQ(audioIsPlausible(sound.path.string()), c.plausible);
  }
  // Without a sound device directory or a runtime directory nothing is plausible either.
  ScopedEnv driver("SDL_AUDIODRIVER", std::nullopt);
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(audioIsPlausible(scratchPath("no_such_dir")));
}

TEST(AudioToneDevice, WithoutSoundOrWithoutTheLibraryRingsTheBell) {
  ScratchDir noSound("nosnd");
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", noSound.path.string());
  struct Case {
    const char* what;
    std::optional<std::string> audioDriver;
    std::string library;
    bool settledAtOnce;  // no background thread at all
  };
  const Case cases[] = {
      {"no sound on this machine", std::nullopt, "libSDL2-2.0.so.0", true},
      {"the audio library missing", "disk", "libtoetsrap_no_such_library.so.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv driver("SDL_AUDIODRIVER", c.audioDriver);
    AudioDeviceOptions options;
    options.sdlLibrary = c.library;
    options.soundDeviceDir = noSound.path.string();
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
    device.play(ScheduledTone{200, clock.nowSubticks(), kSubticksPerTick, ToneKind::wrongKey});
    device.play(ScheduledTone{1000, clock.nowSubticks(), 3});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(sdlAudioThreads(), 0);
  }
}

// Polls until the device has reached state; false after timeout.
bool waitForState(const AudioToneDevice& device, AudioToneDevice::State state,
                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (device.state() != state && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return device.state() == state;
}

TEST(AudioToneDevice, ClosesWhileSilentAndAfterwardsPlaysTheFanfareWhole) {
  DiskAudio disk("idle");
  RealClock clock;
  RealClockMachine machine(clock);
  AudioDeviceOptions options;
  options.closeWhenSilentFor = 300ms;
  // A slow reopen: the fanfare is due before the new stream can start.
  options.openDelay = 200ms;
  AudioStreamInfo info;
  {
    AudioToneDevice device(hooksOn(clock), options);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    machine.attach(device);
    Program p(machine);
    // A click every 200 ms, as the typing test's each second: the device stays open.
    for (int click = 0; click < 5; ++click) {
      playTone(p, 1000, 0.1);
      clock.sleepUntilSubtick(clock.nowSubticks() +
                              static_cast<std::int64_t>(0.2 * kSubticksPerSecond));
      EXPECT_EQ(device.state(), AudioToneDevice::State::open);
      EXPECT_EQ(sdlAudioThreads(), 1);
    }
    ASSERT_TRUE(waitForState(device, AudioToneDevice::State::closed, 2s));
    EXPECT_EQ(sdlAudioThreads(), 0);

    const std::size_t clicks = machine.queued().size();
    playTone(p, 100, 5);
    for (int hz = 200; hz <= 700; hz += 100) playTone(p, hz, 3);
    EXPECT_EQ(device.state(), AudioToneDevice::State::opening);
    ASSERT_TRUE(device.waitUntilSettled(5s));
    ASSERT_EQ(device.state(), AudioToneDevice::State::open);
    info = device.streamInfo();
    const ScheduledTone& last = machine.queued().back();
    clock.sleepUntilSubtick(last.startSubtick + last.lengthSubticks +
                            static_cast<std::int64_t>(0.45 * kSubticksPerSecond));
    // Once the fanfare is over the device closes again.
    EXPECT_TRUE(waitForState(device, AudioToneDevice::State::closed, 2s));
    // The clicks went to the first stream; the file holds the second one.
    std::vector<ScheduledTone> fanfare(machine.queued().begin() + clicks, machine.queued().end());
    expectStreamPlays(disk.samples(), info, fanfare);
  }
}

}  // namespace
}  // namespace toetsrap
