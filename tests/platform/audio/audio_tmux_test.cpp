// The real program in tmux: on audio devices that make the audio libraries
// talk, whatever they print must not reach the 80x25 screen; on a machine
// without sound the audio library is never loaded; and with a sound server,
// its sink hears the program's tones as a listener would, with no audio
// library in the program.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sound_server.h"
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

bool mapsTheAudioLibrary(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libasound") != std::string::npos || line.find("libpulse") != std::string::npos) {
      return true;
    }
  }
  return false;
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

// One stretch of sound in a recording, between runs of silence.
struct Stretch {
  double startSeconds = 0;
  double lengthSeconds = 0;
  double frequencyHz = 0;
};

// Splits at runs of two or more zero samples and measures each stretch's
// pitch from its zero crossings.
std::vector<Stretch> stretchesIn(const std::vector<std::int16_t>& x, int rate) {
  std::vector<Stretch> out;
  std::size_t i = 0;
  while (i < x.size()) {
    if (x[i] == 0) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t last = i;
    std::size_t previous = i;
    int crossings = 0;
    double firstCrossing = 0, lastCrossing = 0;
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      if (x[j] == 0) {
        if (j + 1 >= x.size() || x[j + 1] == 0) break;
        continue;
      }
      if ((x[j] > 0) != (x[previous] > 0)) {
        const double a = x[previous], b = x[j];
        const double at =
            static_cast<double>(previous) + a / (a - b) * static_cast<double>(j - previous);
        if (crossings++ == 0) firstCrossing = at;
        lastCrossing = at;
      }
      previous = last = j;
    }
    Stretch s;
    s.startSeconds = static_cast<double>(first - 1) / rate;
    s.lengthSeconds = static_cast<double>(last + 2 - (first - 1)) / rate;
    if (crossings >= 2)
      s.frequencyHz = (crossings - 1) / 2.0 / ((lastCrossing - firstCrossing) / rate);
    out.push_back(s);
    i = last + 1;
  }
  return out;
}

TEST_F(AudioTmux, TheSoundServerHearsTheRefusalTheClickAndTheWrongKey) {
  if (const std::string why = SoundServer::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
  SoundServer server;
  ASSERT_TRUE(server.running()) << "the sound server did not start";
  ASSERT_TRUE(server.startRecording());
  auto session = start(server.environment());
  TmuxSession& s = *session;
  ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
  usleep(300 * 1000);
  s.typeText("x");  // refused on the title screen
  usleep(300 * 1000);
  ASSERT_TRUE(s.startTypingTest());
  // Halfway between the first two clicks, so that the wrong key's tone is
  // heard on its own; then three more clicks.
  usleep(1450 * 1000);
  s.typeText("1");  // never the right letter
  usleep(2600 * 1000);
  // Spoken to over its socket, the server needs no audio library in the program.
  EXPECT_FALSE(mapsTheAudioLibrary(s.pid()));
  s.sendKeys({"Escape"});
  const std::vector<Stretch> heard = stretchesIn(server.stopRecording(), SoundServer::kRateHz);

  constexpr double kTick = 1 / 18.20648193359375;
  // Each of these tones starts the stream anew; the server may lose the first
  // milliseconds of a new stream where its sink had rendered ahead, which the
  // device covers with silence, but under load it can reach into the tone.
  constexpr double kStartLoss = 0.004;
  ASSERT_GE(heard.size(), 5u) << "the refusal, three clicks and the wrong key, at the least";
  // First the refusal: 200 Hz for 2 ticks.
  EXPECT_NEAR(heard[0].frequencyHz, 200, 2);
  EXPECT_NEAR(heard[0].lengthSeconds, 2 * kTick - kStartLoss / 2, 0.001 + kStartLoss / 2);
  std::vector<Stretch> clicks;
  std::vector<Stretch> wrongKeys;
  for (std::size_t i = 1; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    if (std::abs(heard[i].frequencyHz - 1000) < 10) {
      // 0.1 tick rounds to 3/32 of a tick.
      EXPECT_NEAR(heard[i].lengthSeconds, 3 * kTick / 32 - kStartLoss / 2, 0.001 + kStartLoss / 2);
      clicks.push_back(heard[i]);
    } else {
      EXPECT_NEAR(heard[i].frequencyHz, 200, 2);
      EXPECT_NEAR(heard[i].lengthSeconds, kTick - kStartLoss / 2, 0.001 + kStartLoss / 2);
      wrongKeys.push_back(heard[i]);
    }
  }
  EXPECT_EQ(wrongKeys.size(), 1u);
  ASSERT_GE(clicks.size(), 3u);
  // The test clock's second is 18 ticks; each click is heard on it.
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "click " << i);
    EXPECT_NEAR(clicks[i].startSeconds - clicks[i - 1].startSeconds, 18 * kTick, 0.030);
  }
}

}  // namespace
}  // namespace toetsrap::testing
