// The real program in tmux on audio drivers that make the audio libraries
// talk: whatever they print must not reach the 80x25 screen; and on a machine
// without sound the audio library is never loaded.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

constexpr const char* kMenuText = "Einde programma";

bool reachMenu(TmuxSession& s) {
  for (int attempt = 0; attempt < 25; ++attempt) {
    s.sendKeys({"Space"});
    if (s.waitForText(kMenuText, 200)) return true;
  }
  return false;
}

TEST(AudioTmux, NothingTheAudioLibrariesSayReachesTheScreen) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed here";
  const std::string diskFile = std::filesystem::temp_directory_path() /
                               ("toetsrap_audio_tmux_" + std::to_string(getpid()) + ".raw");
  // alsa without a card: the ALSA library's errors; disk: SDL's own warning;
  // a driver that does not exist: SDL's failure.
  for (const char* driver : {"alsa", "disk", "no_such_audio_driver"}) {
    SCOPED_TRACE(driver);
    TmuxSession s(
        TOETSRAP_BINARY, "/tmp",
        {"LSAN_OPTIONS=suppressions=" TOETSRAP_SOURCE_DIR "/tests/support/lsan_suppressions.txt",
         std::string("SDL_AUDIODRIVER=") + driver, "SDL_DISKAUDIOFILE=" + diskFile});
    // The title screen is drawn while the device opens; what is printed then
    // would stay on it, since nothing tells the screen to redraw those cells.
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    usleep(300 * 1000);
    s.typeText("x");  // a refused key: the error tone, or the bell without a device
    usleep(100 * 1000);
    for (const std::string& row : s.rows()) {
      EXPECT_EQ(row.find("ALSA"), std::string::npos) << row;
      EXPECT_EQ(row.find("SDL"), std::string::npos) << row;
    }
    ASSERT_TRUE(reachMenu(s));
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
  }
  std::filesystem::remove(diskFile);
}

bool mapsTheAudioLibrary(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libSDL2") != std::string::npos) return true;
  }
  return false;
}

TEST(AudioTmux, TheAudioLibraryIsLoadedOnlyWhenSoundIsPlausible) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed here";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    if (fnmatch("pcmC*D*p", entry.path().filename().c_str(), 0) == 0) {
      GTEST_SKIP() << "this machine has a sound card";
    }
  }
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::filesystem::path runtimeDir = base / ("toetsrap_audio_rt_" + std::to_string(getpid()));
  const std::string diskFile = base / ("toetsrap_audio_map_" + std::to_string(getpid()) + ".raw");
  std::filesystem::create_directories(runtimeDir);
  // No driver chosen, no sound server, an empty runtime directory: no sound here.
  const std::vector<std::string> noSound = {
      "LSAN_OPTIONS=suppressions=" TOETSRAP_SOURCE_DIR "/tests/support/lsan_suppressions.txt",
      "SDL_AUDIODRIVER=", "PULSE_SERVER=", "XDG_RUNTIME_DIR=" + runtimeDir.string(),
      "SDL_DISKAUDIOFILE=" + diskFile};
  for (const bool withDriver : {false, true}) {
    SCOPED_TRACE(withDriver ? "a driver chosen" : "no sound");
    std::vector<std::string> env = noSound;
    if (withDriver) env.push_back("SDL_AUDIODRIVER=disk");
    TmuxSession s(TOETSRAP_BINARY, "/tmp", env);
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    const int pid = s.pid();
    ASSERT_GT(pid, 0);
    // The library is loaded in the background; give it the time it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!mapsTheAudioLibrary(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(mapsTheAudioLibrary(pid), withDriver);
    ASSERT_TRUE(reachMenu(s));
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
  }
  std::filesystem::remove_all(runtimeDir);
  std::filesystem::remove(diskFile);
}

}  // namespace
}  // namespace toetsrap::testing
