// The real program in tmux on a table in a shared directory: a lock another
// process keeps or lets go, a file deleted while the name is typed, and a
// link another user planted. Each result is saved or the player is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "besttimes/record/best_time_record.h"
#include "support/lock_holder.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

namespace fs = std::filesystem;

// The test screen stays 5 s after the last letter, and the fanfare plays first.
constexpr int kAfterTestMs = 20000;
// The save waits 20 s for a lock; the screen follows.
constexpr int kAfterTheLockWaitMs = 30000;

// Times that any test beats at rank 10.
std::string beatableTable(const std::string& prefix) {
  std::string bytes;
  for (int rank = 1; rank <= 10; ++rank)
    bytes += recordBytes(prefix + std::to_string(rank), rank < 10 ? 100 * rank : 99999);
  return bytes;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SharedTableTmux : ProgramInTmux {
  // Through a completed test, its letters typed all at once, to the table.
  static bool completeATest(TmuxSession& s) {
    if (!s.startTypingTest()) return false;
    const std::string letters = s.testLetters();
    if (letters.empty()) return false;
    s.typeText(letters);
    return s.waitForText("BESTE TIJDEN", kAfterTestMs);
  }
  // A whole test, then "Kees" typed into the name entry and accepted.
  static bool saveAsKees(TmuxSession& s) {
    if (!completeATest(s) || !s.waitForText(" Voer uw naam in ")) return false;
    s.typeText("Kees");
    s.sendKeys({"Enter"});
    return true;
  }
};

TEST_F(SharedTableTmux, ALockAnotherProcessKeepsEndsInTheErrorScreen) {
  const std::string before = beatableTable("Typist");
  scratch.write(before);
  // A read lock, as any user who may read the file can take and keep.
  LockHolder reader(scratch.bestTimesFile(), F_RDLCK);
  ASSERT_TRUE(reader.held());
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(saveAsKees(s));
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", kAfterTheLockWaitMs));
  EXPECT_FALSE(s.waitForText(" Druk op de spatiebalk ", 10));
  EXPECT_EQ(scratch.read(), before);
  s.sendKeys({"x"});
  EXPECT_TRUE(s.waitForText(kMenuText));
}

// While the save waits for the lock, the bottom line says that the program
// is saving, and Ctrl+C still ends it at once, with the file as it was.
TEST_F(SharedTableTmux, TheSaveSaysSoWhileItWaitsForALockAndCtrlCEndsIt) {
  const std::string before = beatableTable("Typist");
  scratch.write(before);
  LockHolder reader(scratch.bestTimesFile(), F_RDLCK);
  ASSERT_TRUE(reader.held());
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(saveAsKees(s));
  EXPECT_TRUE(s.waitForText(" Bezig met opslaan ", 5000));
  EXPECT_EQ(cellsOf(s.row(24), 31, 19), " Bezig met opslaan ");
  s.sendKeys({"C-c"});
  ASSERT_TRUE(s.waitForExit(1500));
  EXPECT_EQ(s.exitStatus(), 128 + SIGINT);
  EXPECT_TRUE(s.terminalRestored());
  EXPECT_EQ(scratch.read(), before);
}

TEST_F(SharedTableTmux, AFileDeletedWhileTheNameIsTypedIsReportedAndNotMadeAnew) {
  scratch.write(beatableTable("Typist"));
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(completeATest(s));
  ASSERT_TRUE(s.waitForText(" Voer uw naam in "));
  fs::remove(scratch.bestTimesFile());
  s.typeText("Kees");
  s.sendKeys({"Enter"});
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.bestTimesFile())));
}

// The issue of a shared directory: another user links the file's name to a
// file of the player's. It is never read, shown or written.
TEST_F(SharedTableTmux, ALinkAnotherUserPlantedIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
  const fs::path home = scratch.path() / "home";
  fs::create_directory(home);
  const fs::path secret = home / "secret.txt";
  // Bytes a table could hold, with times any test beats.
  const std::string secretBytes = beatableTable("Geheim");
  std::ofstream(secret, std::ios::binary) << secretBytes;
  fs::create_symlink(secret, scratch.bestTimesFile());
  ASSERT_EQ(lchown(scratch.bestTimesFile().c_str(), 65534, 65534), 0);

  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(completeATest(s));
  // No table was read, so none is shown, nothing is saved, and the player is told.
  EXPECT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN"));
  EXPECT_FALSE(s.waitForText("Voer uw naam in", 10));
  EXPECT_FALSE(s.waitForText("Geheim", 10));
  s.sendKeys({"Space"});
  EXPECT_TRUE(s.waitForText(kMenuText));
  EXPECT_EQ(contents(secret), secretBytes);
  EXPECT_TRUE(fs::is_symlink(scratch.bestTimesFile()));
}

}  // namespace
}  // namespace toetsrap::testing
