// The real program in tmux: on audio devices that make the audio libraries
// talk, whatever they print must not reach the 80x25 screen; on a machine
// without sound the audio library is never loaded; a sound server that hangs
// never holds up the program's end or its suspension; and on each sound
// server, its sink hears the program's tones as a listener would.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/listening.h"
#include "support/sound_server.h"
#include "support/takes.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

struct AudioTmux : ProgramInTmux {
  std::filesystem::path scratchPath(const std::string& name) const { return scratch.path() / name; }
};

TEST_F(AudioTmux, NothingTheAudioLibrariesSayReachesTheScreen) {
  const std::string file = scratchPath("stream").string();
  // A card that is not there and a plugin that is not installed: ALSA's
  // errors; a sound server that does not answer: its client library's.
  const std::string devices[] = {
      "pcm.!default { type hw card 7 }",
      "pcm.!default { type toetsrap_no_such_plugin }",
      "pcm.!default { type pulse server \"unix:" + scratchPath("nothing").string() + "\" }",
      "pcm.!default { type file slave.pcm { type null } file \"" + file + "\" format raw }",
  };
  int n = 0;
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    const std::string config = scratchPath("conf" + std::to_string(n++)).string();
    std::ofstream(config) << device << "\n";
    TmuxSession s(programBinary(), scratch.path().string(), {"ALSA_CONFIG_PATH=" + config});
    // The title screen is drawn while the device opens; what is printed then
    // would stay on it, since nothing tells the screen to redraw those cells.
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    usleep(300 * 1000);
    s.typeText("x");  // a refused key: the error tone, or the bell without a device
    usleep(200 * 1000);
    for (const std::string& row : s.rows()) {
      for (const char* word : {"ALSA", "alsa", "pulse", "snd_", "rror"}) {
        EXPECT_EQ(row.find(word), std::string::npos) << row;
      }
    }
    ASSERT_TRUE(s.reachMenu());
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
    std::filesystem::remove(config);
  }
  std::filesystem::remove(file);
}

// A file of a process in /proc, as far as it can be read: empty once the
// process has gone (a stream would throw when it goes in the middle).
std::string procFile(int pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return all;
}

bool mapsTheAudioLibrary(int pid) {
  const std::string maps = procFile(pid, "maps");
  return maps.find("libasound") != std::string::npos || maps.find("libpulse") != std::string::npos;
}

TEST_F(AudioTmux, TheAudioLibraryIsLoadedOnlyWhenSoundIsPlausible) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    if (fnmatch("pcmC*D*p", entry.path().filename().c_str(), 0) == 0) {
      GTEST_SKIP() << "this machine has a sound card";
    }
  }
  const std::filesystem::path dir = scratchPath("plausible");
  std::filesystem::create_directories(dir / "runtime");
  const std::string config = (dir / "asound.conf").string();
  std::ofstream(config) << "pcm.!default { type null }\n";
  // No configuration chosen, no sound server, an empty home and runtime directory: no sound here.
  const std::vector<std::string> noSound = {
      "ALSA_CONFIG_PATH=", "PULSE_SERVER=", "HOME=" + dir.string(),
      "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
  for (const bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice ? "a device configured" : "no sound");
    std::vector<std::string> env = noSound;
    if (withDevice) env.push_back("ALSA_CONFIG_PATH=" + config);
    TmuxSession s(programBinary(), scratch.path().string(), env);
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    const int pid = s.pid();
    ASSERT_GT(pid, 0);
    // The library is loaded in the background; give it the time it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!mapsTheAudioLibrary(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(mapsTheAudioLibrary(pid), withDevice);
    ASSERT_TRUE(s.reachMenu());
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
  }
  std::filesystem::remove_all(dir);
}

// A process's state letter from /proc: 'T' stopped, 'Z' ended; 0 when gone.
char processState(int pid) {
  const std::string all = procFile(pid, "stat");
  const std::size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
}

// How long until the process is in one of the states, polled each millisecond.
std::chrono::milliseconds untilState(int pid, const std::string& states) {
  const auto from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - from < std::chrono::seconds(30)) {
    const char state = processState(pid);
    if (state == 0 || states.find(state) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               from);
}

TEST_F(AudioTmux, ASoundServerThatHangsNeverHoldsTheProgram) {
  // A socket that takes the connection and never answers, as a stuck server's does.
  const std::string socketPath = scratchPath("hung.sock").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  const std::string config = scratchPath("hung.conf").string();
  std::ofstream(config) << "pcm.!default { type pulse server \"unix:" << socketPath << "\" }\n";
  struct Way {
    const char* name;
    std::vector<std::string> keys;
  } const ways[] = {{"9 in the menu", {"9"}}, {"Ctrl+C", {"C-c"}}, {"Ctrl+Z", {"C-z"}}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto session = start({"ALSA_CONFIG_PATH=" + config});
    TmuxSession& s = *session;
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    s.typeText("x");  // a tone for the device that hangs
    usleep(400 * 1000);
    ASSERT_TRUE(s.reachMenu());
    const int pid = s.pid();
    s.sendKeys(way.keys);
    const bool suspend = way.keys[0] == "C-z";
    EXPECT_LT(untilState(pid, suspend ? "TZ" : "Z").count(), 100);
    if (suspend) {
      EXPECT_TRUE(s.terminalRestored());
      s.resumeFromSuspend();
      ASSERT_TRUE(s.waitForText(kMenuText));
      s.sendKeys({"C-c"});
      EXPECT_LT(untilState(pid, "Z").count(), 100);
    }
    ASSERT_TRUE(s.waitForExit());
    EXPECT_TRUE(s.terminalRestored());
  }
  close(listener);
  std::filesystem::remove(socketPath);
}

struct ServerTmux : AudioTmux, ::testing::WithParamInterface<ServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, ServerTmux,
                         ::testing::Values(ServerKind::pulseAudio, ServerKind::pipeWire),
                         [](const ::testing::TestParamInfo<ServerKind>& server) {
                           return server.param == ServerKind::pulseAudio ? "PulseAudio"
                                                                         : "PipeWire";
                         });

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_P(ServerTmux, TheSinkHearsTheRefusalTheClicksAndTheWrongKeyWholeAndOnTime) {
  if (const std::string why = SoundServer::unavailableReason(GetParam()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  SoundServer server(GetParam());
  ASSERT_TRUE(server.running()) << "the sound server did not start" << server.logs();
  inTakes(3, [&](std::string& tooBusy) {
    // Recorded from before the program starts: a server just started takes
    // a second to run its sink.
    ASSERT_TRUE(server.startRecording());
    auto session = start(server.environment());
    TmuxSession& s = *session;
    ASSERT_TRUE(s.reachMenu());
    usleep(300 * 1000);
    std::vector<std::int64_t> keyNs;  // when each sounding key was sent, at the latest
    s.typeText("x");                  // refused in the menu, which reads keys as they come
    keyNs.push_back(steadyNs());
    usleep(300 * 1000);
    s.typeText("1");
    ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
    const std::int64_t testStartNs = steadyNs();
    // Halfway between the first two clicks, so that the wrong key's tone is
    // heard on its own; then three more clicks.
    usleep(1450 * 1000);
    s.typeText("1");  // never the right letter
    keyNs.push_back(steadyNs());
    usleep(2600 * 1000);
    EXPECT_TRUE(mapsTheAudioLibrary(s.pid()));
    s.sendKeys({"Escape"});
    const std::int64_t escapeNs = steadyNs();
    usleep(1500 * 1000);
    const std::vector<std::int16_t> x = server.stopRecording(&tooBusy);
    const int rate = server.sink().rateHz;
    const auto atNs = [&](const Heard& h) { return server.playedAtNs(h.first); };
    const std::vector<Heard> heard = stretchesIn(x, rate);
    if (!kJudgesSoundTiming) {
      EXPECT_FALSE(heard.empty()) << "nothing heard";
      return;
    }

    constexpr double kTickMs = 1000 / 18.20648193359375;
    constexpr auto kLateNs = static_cast<std::int64_t>(kHeardLateMsAtMost * 1e6);
    const auto lengthMs = [rate](const Heard& h) {
      return static_cast<double>(h.end - h.first) * 1000 / rate;
    };
    const auto whole = [](double ms, double wantedMs) {
      return std::abs(ms - wantedMs) < wholeToMs(wantedMs);
    };
    // Every stretch is one of the program's tones, whole: a refusal (200 Hz, 2
    // ticks; the menu also refuses the harness's spare spaces), the wrong key
    // (200 Hz, 1 tick) or a click (1000 Hz, 3/32 tick), and none after Esc.
    std::vector<Heard> refusals, wrongKeys, clicks;
    for (const Heard& h : heard) {
      const double hz = pitchOf(x, h.first, h.end, rate);
      const double ms = lengthMs(h);
      SCOPED_TRACE(::testing::Message() << hz << " Hz for " << ms << " ms");
      EXPECT_LT(atNs(h), escapeNs + kLateNs) << "heard after the test had ended";
      if (std::abs(hz - 1000) < 20 && whole(ms, 3 * kTickMs / 32)) {
        clicks.push_back(h);
      } else if (std::abs(hz - 200) < 2 && whole(ms, 2 * kTickMs)) {
        refusals.push_back(h);
      } else if (std::abs(hz - 200) < 2 && whole(ms, kTickMs)) {
        wrongKeys.push_back(h);
      } else {
        ADD_FAILURE() << "not a whole tone of the program's";
      }
    }
    // Each heard on time after its key (the figures are the benchmark's).
    ASSERT_FALSE(refusals.empty());
    EXPECT_LE(atNs(refusals.back()) - keyNs[0], kLateNs);
    ASSERT_EQ(wrongKeys.size(), 1u);
    EXPECT_LE(atNs(wrongKeys[0]) - keyNs[1], kLateNs);
    EXPECT_GE(atNs(wrongKeys[0]) - testStartNs, 1000000000);
    // The test clock's second is 18 ticks; each click is heard on it.
    ASSERT_GE(clicks.size(), 3u);
    for (std::size_t i = 1; i < clicks.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "click " << i);
      EXPECT_NEAR(static_cast<double>(atNs(clicks[i]) - atNs(clicks[i - 1])) / 1e6, 18 * kTickMs,
                  kHeardLateMsAtMost);
    }
  });
}

}  // namespace
}  // namespace toetsrap::testing
