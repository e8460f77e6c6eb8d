// The tone device on real audio paths: the console's queue through ALSA's
// file plugin (sample for sample), into real sound servers of the test's own
// heard on their sinks' monitors, and against sockets of the test's own that
// play a server that hangs or talks garbage.
#include "platform/audio/audio_tone_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/console.h"
#include "shell/shell.h"
#include "support/listening.h"
#include "support/real_clock.h"
#include "support/sanitizers.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"
#include "support/takes.h"

namespace toetsrap {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Heard;
using testing::inTakes;
using testing::pitchOf;
using testing::RealClock;
using testing::ScopedEnv;
using testing::ServerKind;
using testing::SinkFormat;
using testing::SoundServer;
using testing::stretchesIn;
using testing::wholeToMs;

std::string scratchPath(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "toetsrap_" + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(std::hash<std::string>{}(std::string(info->name())));
}

// An ALSA configuration of this test's own, in force while the object lives.
struct AlsaConfig {
  explicit AlsaConfig(const std::string& text)
      : path(scratchPath("alsa") + ".conf"), env("ALSA_CONFIG_PATH", path) {
    std::ofstream(path) << text;
  }
  ~AlsaConfig() { std::filesystem::remove(path); }
  std::string path;
  ScopedEnv env;
};

// The console on the real clock, its tones going to the device under test and
// noted on the way, so that a test knows what the queue asked for.
class RealClockMachine final : public Machine, private ToneDevice {
 public:
  RealClockMachine(const RealClock& clock, ToneDevice& device) : clock_(clock), device_(device) {}
  const RealClock& clock() const { return clock_; }
  const std::vector<ScheduledTone>& queued() const { return queued_; }
  void pause(double seconds) {
    clock_.sleepUntilSubtick(clock_.nowSubticks() +
                             std::chrono::round<Subticks>(std::chrono::duration<double>(seconds)));
  }

  Subticks nowSubticks() override { return clock_.nowSubticks(); }
  Ticks ticksSinceMidnightAtOrigin() override { return {}; }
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
    device_.play(tone);
  }
  const RealClock& clock_;
  ToneDevice& device_;
  std::vector<ScheduledTone> queued_;
};

// The device under test on a real clock, with the console in front of it.
struct Rig {
  explicit Rig(AudioDeviceOptions options = {})
      : device(ToneDeviceHooks{[this] { return clock.nowSubticks(); }, [this] { ++bells; }},
               std::move(options)),
        machine(clock, device),
        shell(machine) {}
  RealClock clock;
  std::atomic<int> bells{0};
  AudioToneDevice device;
  RealClockMachine machine;
  Shell shell;
};

// The sounds of the program, as its screens queue them.
void refusal(Shell& p) { playTone(p, 200, 2, ToneKind::refusedKey); }
void wrongKey(Shell& p) { playTone(p, 200, 1, ToneKind::wrongKey); }
void click(Shell& p) { playTone(p, 1000, 0.1, ToneKind::click); }
void fanfare(Shell& p) {
  for (int note = 1; note <= 7; ++note) playTone(p, 100.0 * note, 1.5, ToneKind::fanfare);
}

// The queued tones in bursts: runs that follow each other back to back.
struct Run {
  std::int64_t startSubtick = 0;
  std::int64_t endSubtick = 0;
  double firstHz = 0;
  std::int64_t firstLength = 0;
};

std::vector<Run> runsOf(const std::vector<ScheduledTone>& queued) {
  std::vector<Run> runs;
  for (const ScheduledTone& t : queued) {
    if (!runs.empty() && runs.back().endSubtick == t.start.count()) {
      runs.back().endSubtick += t.length.count();
    } else {
      runs.push_back(
          {t.start.count(), (t.start + t.length).count(), t.frequencyHz, t.length.count()});
    }
  }
  return runs;
}

// What was heard beside what was queued, in milliseconds, for a failure.
template <typename HeardAt>
std::string describe(const std::vector<Heard>& heard, const std::vector<Run>& runs, int rate,
                     HeardAt heardAt) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  for (const Run& r : runs) {
    out << "  queued at " << static_cast<double>(r.startSubtick) / kSubticksPerSecond * 1000
        << " for " << static_cast<double>(r.endSubtick - r.startSubtick) / kSubticksPerSecond * 1000
        << "\n";
  }
  for (const Heard& h : heard) {
    out << "  heard";
    if (const std::optional<double> at = heardAt(h.first)) {
      out << " at " << *at / kSubticksPerSecond * 1000;
    }
    out << " for " << static_cast<double>(h.end - h.first) * 1000 / rate << "\n";
  }
  return out.str();
}

// Each run heard once, whole (its length to a millisecond, no gap inside),
// at its first tone's pitch, and nothing else; `heardAt(sample)` gives the
// program time of a recorded sample where the recording has a time line.
template <typename HeardAt>
void expectHeard(const std::vector<std::int16_t>& x, int rate,
                 const std::vector<ScheduledTone>& queued, HeardAt heardAt,
                 double lateMsAtMost = testing::kHeardLateMsAtMost) {
  const std::vector<Run> runs = runsOf(queued);
  const std::vector<Heard> heard = stretchesIn(x, rate);
  const double perSubtick = rate / kSubticksPerSecond;
  ASSERT_EQ(heard.size(), runs.size()) << "not every burst heard once, or something else heard:\n"
                                       << describe(heard, runs, rate, heardAt);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "burst " << i << " from " << runs[i].firstHz << " Hz");
    const double length = static_cast<double>(runs[i].endSubtick - runs[i].startSubtick);
    EXPECT_NEAR(static_cast<double>(heard[i].end - heard[i].first), length * perSubtick,
                wholeToMs(length / kSubticksPerSecond * 1000) * rate / 1000);
    // The first tone's pitch, away from its edges and the next tone's start.
    const auto firstEnd =
        heard[i].first +
        static_cast<std::int64_t>(static_cast<double>(runs[i].firstLength) * perSubtick) -
        rate / 1000;
    if (runs[i].firstHz > 300) continue;  // a click is too short to measure its pitch
    EXPECT_NEAR(pitchOf(x, heard[i].first + rate / 1000, firstEnd, rate), runs[i].firstHz,
                runs[i].firstHz * 0.02);
    if (const std::optional<double> at = heardAt(heard[i].first)) {
      const double lateMs =
          (*at - static_cast<double>(runs[i].startSubtick)) / kSubticksPerSecond * 1000;
      EXPECT_GE(lateMs, -testing::kHeardEarlyMsAtMost) << "heard before its time";
      EXPECT_LE(lateMs, lateMsAtMost) << "heard late";
    }
  }
}

void pauseFor(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

TEST(AudioToneDevice, BackToBackTonesReachTheDeviceWholeAndWithoutAGap) {
  const std::string file = scratchPath("file") + ".raw";
  AlsaConfig config("pcm.!default { type file slave.pcm { type null } file \"" + file +
                    "\" format raw }\n");
  std::vector<ScheduledTone> queued;
  {
    Rig rig;
    pauseFor(100ms);
    fanfare(rig.shell);
    rig.machine.pause(1.0);
    wrongKey(rig.shell);
    rig.machine.pause(0.02);
    click(rig.shell);  // while the wrong key sounds: right behind it
    rig.machine.pause(0.3);
    refusal(rig.shell);
    rig.machine.pause(0.3);
    queued = rig.machine.queued();
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  std::vector<std::int16_t> x(bytes.size() / 2);
  std::copy_n(bytes.data(), x.size() * 2, reinterpret_cast<char*>(x.data()));
  // The file holds what was written, without the pauses between bursts.
  expectHeard(x, 48000, queued, [](std::int64_t) { return std::optional<double>(); });
  EXPECT_EQ(runsOf(queued).size(), 3u);
}

TEST(AudioToneDevice, LeavesStandardErrorAlone) {
  // Standard error on a terminal, as a player's is.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(terminal, STDERR_FILENO);
  struct stat before = {};
  fstat(STDERR_FILENO, &before);
  struct stat during = {};
  {
    AlsaConfig config("pcm.!default { type null }\n");
    Rig rig;
    pauseFor(200ms);
    refusal(rig.shell);
    pauseFor(200ms);
    fstat(STDERR_FILENO, &during);
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(terminal);
  close(master);
  EXPECT_EQ(during.st_rdev, before.st_rdev) << "standard error pointed elsewhere";
}

// Devices without sound: the error tones ring the bell, the rest stay silent.
TEST(AudioToneDevice, WithoutADeviceTheErrorTonesRingTheBell) {
  const std::string empty = scratchPath("nosnd");
  std::filesystem::create_directories(empty);
  struct Case {
    const char* name;
    std::optional<std::string> alsaConfig;
    std::string library;
  } const cases[] = {
      {"no sound plausible", std::nullopt, "libasound.so.2"},
      {"no library", "pcm.!default { type null }\n", "libtoetsrap_no_such_library.so"},
      {"no card", "pcm.!default { type hw card 7 }\n", "libasound.so.2"},
      {"a plugin that is missing", "pcm.!default { type toetsrap_no_such_plugin }\n",
       "libasound.so.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv server("PULSE_SERVER", std::nullopt), runtime("XDG_RUNTIME_DIR", std::nullopt),
        home("HOME", empty);
    std::optional<AlsaConfig> config;
    std::optional<ScopedEnv> noConfig;
    if (c.alsaConfig) {
      config.emplace(*c.alsaConfig);
    } else {
      noConfig.emplace("ALSA_CONFIG_PATH", std::nullopt);
    }
    AudioDeviceOptions options;
    options.alsaLibrary = c.library;
    options.soundDeviceDir = empty;
    Rig rig(options);
    pauseFor(300ms);  // the device has failed by now
    refusal(rig.shell);
    click(rig.shell);
    wrongKey(rig.shell);
    fanfare(rig.shell);
    EXPECT_EQ(rig.bells, 2);
  }
  std::filesystem::remove_all(empty);
}

// Where no thread can be had (an address-space limit that leaves no room
// for its stack), the device is the bell: the program never ends in a throw.
// The limit is set in a fresh run of this test program, which holds no
// stacks of earlier threads to be used again.
TEST(AudioToneDevice, WithoutRoomForItsThreadTheErrorTonesRingTheBell) {
#if defined(TOETSRAP_ADDRESS_SANITIZER) || defined(TOETSRAP_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any such limit";
#endif
  if (std::getenv("TOETSRAP_TIGHT_ADDRESS_SPACE") != nullptr) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long sizeKiB = 0;
    while (std::getline(status, line))
      if (line.starts_with("VmSize:")) sizeKiB = std::stol(line.substr(7));
    // Room for what the test touches, not for a thread's 8 MiB stack.
    const rlim_t limit = static_cast<rlim_t>(sizeKiB + 3072) * 1024;
    const rlimit tight{limit, limit};
    if (sizeKiB == 0 || setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
    Rig rig;
    refusal(rig.shell);
    click(rig.shell);
    wrongKey(rig.shell);
    _exit(rig.bells == 2 ? 0 : 1);
  }
  const AlsaConfig config("pcm.!default { type null }\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TOETSRAP_TIGHT_ADDRESS_SPACE", "1", 1);
    execl("/proc/self/exe", "audio_tests",
          "--gtest_filter=AudioToneDevice.WithoutRoomForItsThreadTheErrorTonesRingTheBell",
          static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: not the bell for both error tones; 3: no limit set; 4: not run again";
}

// A unix socket of the test's own where a sound server should be: one that
// takes the connection and never answers, or one that answers with frames
// of the largest size a client might take, full of noise.
class FakeServer {
 public:
  enum class Kind { hangs, garbage };
  explicit FakeServer(Kind kind) : path_(scratchPath("fake") + ".sock") {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    thread_ = std::thread([this, kind] { serve(kind); });
  }
  ~FakeServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    std::filesystem::remove(path_);
  }
  std::string alsaConfig() const {
    return "pcm.!default { type pulse server \"unix:" + path_ + "\" }\n";
  }

 private:
  void serve(Kind kind) {
    std::vector<int> peers;
    while (!stopping_) {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) break;
      peers.push_back(peer);
      if (kind == Kind::hangs) continue;
      // A frame header that claims 16 MiB, then noise for as long as it is read.
      std::vector<unsigned char> noise(65536);
      for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 131);
      const unsigned char header[20] = {0x00, 0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff};
      send(peer, header, sizeof(header), MSG_NOSIGNAL);
      for (int i = 0; i < 1024 && !stopping_; ++i) {
        if (send(peer, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          if (errno != EAGAIN) break;
          std::this_thread::sleep_for(1ms);
        }
      }
    }
    for (const int peer : peers) close(peer);
  }
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(AudioToneDevice, AServerThatHangsOrTalksGarbageNeverHoldsTheProgram) {
  for (const FakeServer::Kind kind : {FakeServer::Kind::hangs, FakeServer::Kind::garbage}) {
    SCOPED_TRACE(kind == FakeServer::Kind::hangs ? "hangs" : "garbage");
    FakeServer server(kind);
    AlsaConfig config(server.alsaConfig());
    const long peakBefore = peakResidentKiB();
    std::optional<Rig> rig(std::in_place);
    refusal(rig->shell);
    pauseFor(600ms);
    // The first refusal, held by the device stuck in its first call, and
    // the keys after it get the bell.
    refusal(rig->shell);
    wrongKey(rig->shell);
    EXPECT_EQ(rig->bells, 3);
    const auto closing = Clock::now();
    rig.reset();
    EXPECT_LT(Clock::now() - closing, 100ms) << "the program's end waited for the device";
    EXPECT_LT(peakResidentKiB() - peakBefore, 32 * 1024) << "memory without bound";
  }
}

// Set in the fresh run of NoThreadOfTheDeviceOutlivesTheEnd: "stuck" or
// "sounding".
const char* const kEndCheckVariable = "TOETSRAP_END_CHECK";

struct ServerCase {
  ServerKind kind;
  SinkFormat sink;
};

void PrintTo(const ServerCase& c, std::ostream* out) {
  *out << (c.kind == ServerKind::pulseAudio ? "PulseAudio" : "PipeWire") << " " << c.sink.rateHz
       << " Hz " << c.sink.channels << " ch";
}

class SoundServerTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    // A fresh run of a test plays on the server of the run that started it.
    if (std::getenv(kEndCheckVariable) != nullptr) return;
    if (const std::string why = SoundServer::unavailableReason(GetParam().kind); !why.empty()) {
      GTEST_SKIP() << why;
    }
    server_.emplace(GetParam().kind, GetParam().sink);
    ASSERT_TRUE(server_->running()) << "the sound server did not start" << server_->logs();
    config_.emplace("ALSA_CONFIG_PATH", server_->alsaConfigPath());
  }
  std::optional<SoundServer> server_;
  std::optional<ScopedEnv> config_;
};

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(ServerCase{ServerKind::pulseAudio, {48000, 1}},
                                           ServerCase{ServerKind::pipeWire, {48000, 1}},
                                           ServerCase{ServerKind::pulseAudio, {44100, 2}},
                                           ServerCase{ServerKind::pipeWire, {44100, 2}}),
                         [](const ::testing::TestParamInfo<ServerCase>& server) {
                           return std::string(server.param.kind == ServerKind::pulseAudio
                                                  ? "PulseAudio"
                                                  : "PipeWire") +
                                  std::to_string(server.param.sink.rateHz) + "Hz" +
                                  std::to_string(server.param.sink.channels) + "ch";
                         });

TEST_P(SoundServerTest, EachToneIsHeardWholeOnTimeAndBackToBack) {
  SoundServer& server = *server_;
  inTakes(3, [&](std::string& tooBusy) {
    Rig rig;
    pauseFor(1500ms);  // the device has opened
    ASSERT_TRUE(server.startRecording());
    Shell& p = rig.shell;
    refusal(p);
    rig.machine.pause(0.5);
    click(p);
    rig.machine.pause(0.5);
    wrongKey(p);
    rig.machine.pause(0.02);
    click(p);  // right behind the wrong key
    rig.machine.pause(0.5);
    for (int second = 0; second < 3; ++second) {  // the clock's click, 18 ticks apart
      click(p);
      rig.machine.pause(18 / kTicksPerSecond);
    }
    fanfare(p);
    rig.machine.pause(1.2);
    const std::vector<std::int16_t> x = server.stopRecording(&tooBusy);
    const int rate = server.sink().rateHz;
    if (!testing::kJudgesSoundTiming) {
      EXPECT_FALSE(stretchesIn(x, rate).empty()) << "nothing heard";
      return;
    }
    const std::int64_t originNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      rig.machine.clock().origin.time_since_epoch())
                                      .count();
    expectHeard(x, rate, rig.machine.queued(), [&](std::int64_t sample) {
      const auto ns = static_cast<double>(server.playedAtNs(sample) - originNs);
      return std::optional<double>(ns / 1e9 * kSubticksPerSecond);
    });
  });
}

// The sound server's edges: it goes away and comes back, it stalls, the
// program ends. The sink's format does not matter here.
class SoundServerEdges : public SoundServerTest {};

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerEdges,
                         ::testing::Values(ServerCase{ServerKind::pulseAudio, {48000, 1}},
                                           ServerCase{ServerKind::pipeWire, {48000, 1}}),
                         [](const ::testing::TestParamInfo<ServerCase>& server) {
                           return server.param.kind == ServerKind::pulseAudio ? "PulseAudio"
                                                                              : "PipeWire";
                         });

TEST_P(SoundServerEdges, GetsTheBellUntilItIsBackAndSoundWithinHalfASecond) {
  SoundServer& server = *server_;
  Rig rig;
  pauseFor(1500ms);
  server.stop();
  // The device finds out at the next tone; from then on the bell answers.
  for (int i = 0; i < 20 && rig.bells == 0; ++i) {
    refusal(rig.shell);
    rig.machine.pause(0.3);
  }
  ASSERT_GT(rig.bells, 0) << "no bell once the server had gone";
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startRecording());
  pauseFor(500ms);
  const int bells = rig.bells;
  refusal(rig.shell);
  rig.machine.pause(0.4);
  const std::vector<std::int16_t> x = server.stopRecording();
  if (!testing::kJudgesSoundTiming) return;
  EXPECT_EQ(rig.bells, bells) << "still the bell half a second after the server was back";
  const std::vector<Heard> heard = stretchesIn(x, server.sink().rateHz);
  ASSERT_EQ(heard.size(), 1u) << "the refusal not heard once";
  EXPECT_NEAR(static_cast<double>(heard[0].end - heard[0].first) * 1000 / server.sink().rateHz,
              2 / kTicksPerSecond * 1000, wholeToMs(2 / kTicksPerSecond * 1000))
      << "not whole";
}

// The largest step between two samples: a tone's edges ramp over 0.1 ms
// (a quarter of full scale in about five samples); a tone cut off drops
// from its level to silence at once.
int largestStep(const std::vector<std::int16_t>& x) {
  int largest = 0;
  for (std::size_t n = 1; n < x.size(); ++n) largest = std::max(largest, std::abs(x[n] - x[n - 1]));
  return largest;
}

TEST_P(SoundServerEdges, TheEndFadesATonItCutsAndWaitsForNoMore) {
  SoundServer& server = *server_;
  struct Moment {
    const char* name;
    void (*tone)(Shell&);
    double secondsAfterTheTone;
    std::chrono::milliseconds endsWithin;
  } const moments[] = {
      // What the stream holds is heard out, faded, before the device is let go.
      {"a refusal cut after 30 ms", refusal, 0.03, 100ms},
      {"the fanfare cut in its third note", fanfare, 0.2, 100ms},
      // Well above what ending takes (microseconds), well below the time a
      // sound server takes to let go of a stream.
      {"once the tone has sounded", refusal, 0.5, 30ms},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    std::optional<Rig> rig(std::in_place);
    pauseFor(1000ms);
    ASSERT_TRUE(server.startRecording());
    m.tone(rig->shell);
    rig->machine.pause(m.secondsAfterTheTone);
    const auto from = Clock::now();
    rig.reset();
    const auto endedIn = Clock::now() - from;
    pauseFor(300ms);
    const std::vector<std::int16_t> x = server.stopRecording();
    EXPECT_FALSE(stretchesIn(x, server.sink().rateHz).empty()) << "nothing heard";
    // A thread the sanitizer slows runs dry in the middle of a tone, which
    // a server ends as abruptly as a cut.
    if (!testing::kJudgesSoundTiming) continue;
    EXPECT_LT(endedIn, m.endsWithin);
    EXPECT_LT(largestStep(x), 6000) << "a tone cut off without its fade";
  }
}

// A key whose tone the device holds while it is stuck (a frozen server), or
// loses (a server killed), gets the bell: no key goes unanswered.
TEST_P(SoundServerEdges, AKeyTheDeviceCannotPlayGetsTheBell) {
  SoundServer& server = *server_;
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "right after the server was killed" : "right after the device stuck");
    ASSERT_TRUE(server.start());
    Rig rig;
    pauseFor(1500ms);
    if (killed) {
      server.stop();
      rig.machine.pause(0.3);
    } else {
      server.freeze();
      click(rig.shell);  // the device sticks in the library on it
      rig.machine.pause(0.03);
    }
    wrongKey(rig.shell);
    rig.machine.pause(0.8);
    EXPECT_EQ(rig.bells, 1) << "the key neither heard nor answered by the bell";
    if (!killed) server.thaw();
  }
}

// The program's end with the device stuck in the library (a frozen server),
// or with a tone sounding: in a fresh run of this test program, whose static
// objects' end looks whether a thread of the device is still there.

std::string firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Destroyed after every other static object of the run: the end of the
// process's static objects, where no thread of the device, nor of the audio
// library, may be left. Those are named (toetsrap-audio, the library's
// threaded-ml); a thread of the thread sanitizer's own keeps the program's
// name.
struct ThreadsAtTheEnd {
  ~ThreadsAtTheEnd() {
    if (std::getenv(kEndCheckVariable) == nullptr) return;
    const std::string program = firstLineOf("/proc/self/comm");
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      if (firstLineOf(task.path() / "comm") != program) _exit(7);
    }
  }
} threadsAtTheEnd;

// The fresh run's part: the device on the parent's server, a tone due as
// the parent freezes it or a tone sounding, and the end.
[[noreturn]] void endWithTheDevice(const std::string& how) {
  Rig* rig = new Rig;  // ends with the process's exit below, as the program's machine does
  pauseFor(1500ms);
  click(rig->shell);
  rig->machine.pause(0.2);
  // The parent freezes the server now, with a tone due.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char go = 0;
  if (read(STDIN_FILENO, &go, 1) != 1) _exit(3);
  refusal(rig->shell);
  rig->machine.pause(how == "stuck" ? 0.1 : 0.03);
  delete rig;
  std::exit(0);
}

TEST_P(SoundServerEdges, NoThreadOfTheDeviceOutlivesTheEnd) {
  if (const char* how = std::getenv(kEndCheckVariable)) endWithTheDevice(how);
  SoundServer& server = *server_;
  const std::string self =
      std::string("--gtest_filter=") +
      ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "the server frozen at the end" : "a tone sounding at the end");
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      setenv(kEndCheckVariable, frozen ? "stuck" : "sounding", 1);
      execl("/proc/self/exe", "audio_tests", self.c_str(), static_cast<char*>(nullptr));
      _exit(4);
    }
    close(toChild[0]);
    close(fromChild[1]);
    std::string said;
    char c = 0;
    while (said.find("ready\n") == std::string::npos && read(fromChild[0], &c, 1) == 1) said += c;
    if (frozen) server.freeze();
    EXPECT_EQ(write(toChild[1], "g", 1), 1);
    // Read to the end, so that the child never waits on a full pipe.
    while (read(fromChild[0], &c, 1) == 1) said += c;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(toChild[1]);
    close(fromChild[0]);
    if (frozen) server.thaw();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "7: a thread of the device still there as the static objects ended; 3, 4: not run"
        << said;
  }
}

// Frozen with a tone due, the server is handed nothing it would play late:
// thawed while the program runs, it plays the tone asked for after the thaw
// and nothing stale; thawed after the program's end, it plays nothing.
TEST_P(SoundServerEdges, AFrozenServerNeverPlaysAStaleSound) {
  SoundServer& server = *server_;
  for (const bool endedFirst : {false, true}) {
    SCOPED_TRACE(endedFirst ? "thawed after the end" : "thawed while the program runs");
    std::optional<Rig> rig(std::in_place);
    pauseFor(1500ms);
    ASSERT_TRUE(server.startRecording());
    click(rig->shell);
    rig->machine.pause(0.5);
    const std::int64_t frozenNs = steadyNs();
    server.freeze();
    for (int i = 0; i < 2; ++i) {  // the test's clock goes on clicking
      click(rig->shell);
      rig->machine.pause(0.5);
      wrongKey(rig->shell);
      rig->machine.pause(0.5);
    }
    std::int64_t askedNs = 0;  // the tone asked for after the thaw
    if (endedFirst) {
      rig.reset();
      pauseFor(200ms);
      server.thaw();
      pauseFor(1000ms);
    } else {
      server.thaw();
      pauseFor(500ms);
      askedNs = steadyNs();
      click(rig->shell);
      rig->machine.pause(0.5);
      rig.reset();
    }
    const std::vector<std::int16_t> x = server.stopRecording();
    const int rate = server.sink().rateHz;
    const std::vector<Heard> heard = stretchesIn(x, rate);
    std::ostringstream seen;
    for (const Heard& h : heard) {
      seen << "  heard " << static_cast<double>(server.playedAtNs(h.first) - frozenNs) / 1e6
           << " ms after the freeze, for " << static_cast<double>(h.end - h.first) * 1000 / rate
           << " ms\n";
    }
    SCOPED_TRACE(seen.str());
    ASSERT_FALSE(heard.empty());
    EXPECT_LT(server.playedAtNs(heard[0].first), frozenNs) << "the click before the freeze";
    constexpr auto kEarlyNs = static_cast<std::int64_t>(testing::kHeardEarlyMsAtMost * 1e6);
    constexpr auto kLateNs = static_cast<std::int64_t>(testing::kHeardLateMsAtMost * 1e6);
    for (std::size_t i = 1; i < heard.size(); ++i) {
      const std::int64_t atNs = server.playedAtNs(heard[i].first);
      // The click before the freeze may come in pieces on a busy machine; its
      // wholeness is for the timing tests to judge, staleness for this one.
      if (atNs < frozenNs) continue;
      EXPECT_FALSE(endedFirst) << "a sound after the end";
      if (!testing::kJudgesSoundTiming) continue;
      EXPECT_TRUE(atNs >= askedNs - kEarlyNs && atNs <= askedNs + kLateNs) << "a stale sound";
    }
    if (!endedFirst) {
      EXPECT_GE(heard.size(), 2u) << "the tone after the thaw not heard";
    }
  }
}

}  // namespace
}  // namespace toetsrap
