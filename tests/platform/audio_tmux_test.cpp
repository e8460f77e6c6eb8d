// The real program in tmux on audio drivers that make the audio libraries
// talk: whatever they print must not reach the 80x25 screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace toetsrap::testing
