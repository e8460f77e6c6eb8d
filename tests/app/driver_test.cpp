// The main loop over the menu choices, run whole on the virtual machine.

#include <gtest/gtest.h>

#include <string>

#include "app/driver.h"
#include "platform/virtual/virtual_machine.h"
#include "support/scratch_directory.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using testing::bytesAt;
using testing::nextUntypedLetter;

constexpr std::int64_t kTicksPerKey = 3;

bool onTestScreen(const Screen& s) { return bytesAt(s, 1, 2, 8) == "Toetsrap"; }

// Plays the program: keys typed one after another, a typist for any typing
// test, and a scratch directory without a best-times file.
struct DriverTest : ::testing::Test {
  VirtualMachine vm;
  Program p{vm};
  testing::ScratchDirectory scratch;
  std::string script;  // keys for the screens, one per byte, typed one at a time
  int testsCompleted = 0;

  void SetUp() override {
    p.bestTimes.bestTimesDirFd = scratch.fd();
    vm.setTimeLimitTicks(200000);
    vm.setTypist([this](VirtualMachine& machine) { typeNext(machine); });
  }

  void typeNext(VirtualMachine& machine) {
    const Screen& s = machine.screen();
    const std::int64_t at = machine.nowTicks() + kTicksPerKey;
    if (onTestScreen(s)) {
      // Esc in the script abandons a test once it has begun.
      if (!script.empty() && script.front() == '\x1b' && nextUntypedLetter(s) != 0 &&
          s.at(5, 5).attr == 0x1F) {
        machine.typeAt(at, "\x1b");
        script.erase(0, 1);
        return;
      }
      if (const char letter = nextUntypedLetter(s)) machine.typeAt(at, std::string(1, letter));
      return;
    }
    if (script.empty()) return;
    machine.typeAt(at, script.substr(0, 1));
    script.erase(0, 1);
  }

  // The title screen animates without waiting for a key, so the first key of
  // the script is typed while it runs.
  testing::RunOutcome run() {
    if (!script.empty()) {
      vm.typeAt(vm.nowTicks() + 20, script.substr(0, 1));
      script.erase(0, 1);
    }
    return testing::runOnVirtualMachine([this] { runDriver(p); });
  }
  // Runs the program to its end and gives its exit status.
  int runToTheEnd() {
    const testing::RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, testing::RunEnd::endedProgram);
    return outcome.status;
  }
};

TEST_F(DriverTest, NineLeavesAClearedGreyScreenAndEndsWithStatusZero) {
  script = " 9";
  EXPECT_EQ(runToTheEnd(), 0);
  EXPECT_EQ(testing::screenText(p.shell.console.screen), std::string(24, '\n'));
  for (const Cell& cell : p.shell.console.screen.cells) ASSERT_EQ(cell.attr, 0x07);
  EXPECT_TRUE(script.empty());
}

TEST_F(DriverTest, EscOnTheTitleEndsTheProgram) {
  script = "\x1b";
  EXPECT_EQ(runToTheEnd(), 0);
  EXPECT_EQ(testing::screenText(p.shell.console.screen), std::string(24, '\n'));
}

TEST_F(DriverTest, KeysWaitingAtStartNeverReachTheTitleScreen) {
  vm.type("\x1b 9");  // would end the program at once if they reached the screens
  script = " 2";
  EXPECT_EQ(run().end, testing::RunEnd::waitingForKey);
  EXPECT_EQ(bytesAt(p.shell.console.screen, 8, 4, 11), "INSTRUKTIES");
}

TEST_F(DriverTest, InstructionsComeBackToTheMenu) {
  script =
      " 2\x1b"
      "9";
  EXPECT_EQ(runToTheEnd(), 0);
}

TEST_F(DriverTest, EscInATestBringsTheMenuBackWithoutTheBestTimes) {
  // Without a best-times file a pass would stop at its error screen, where
  // the 9 would only dismiss it; here the 9 reaches the menu and ends it.
  script =
      " 1\x1b"
      "9";
  EXPECT_EQ(runToTheEnd(), 0);
  EXPECT_EQ(p.shell.abandonFlag, 1);
  EXPECT_EQ(p.typing.testDuration, 0);
}

TEST_F(DriverTest, ATestAfterAnAbandonedOneRunsToItsBestTimesPass) {
  script =
      " 1\x1b"
      "1";
  EXPECT_EQ(run().end, testing::RunEnd::waitingForKey);  // on the error screen: no file
  EXPECT_EQ(p.shell.abandonFlag, 0);
  EXPECT_EQ(p.typing.correctLetters, 300);
  EXPECT_EQ(p.typing.testDuration, 60 * p.typing.elapsedMinutes + p.typing.elapsedSeconds);
  EXPECT_GT(p.typing.testDuration, 0);
  EXPECT_EQ(p.bestTimes.bestTimesFailed, 1);
  EXPECT_EQ(bytesAt(p.shell.console.screen, 15, 21, 40),
            "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN");
}

}  // namespace
}  // namespace toetsrap
