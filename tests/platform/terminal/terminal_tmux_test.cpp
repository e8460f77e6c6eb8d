// The real program in a tmux window: it starts, keys reach it, and every way
// out leaves the terminal as it was, with the right exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

#define REQUIRE_TMUX() \
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed here"

constexpr const char* kMenuText = "Einde programma";

// Under the leak checker, what the audio library keeps till its end is not ours.
const std::vector<std::string> kEnv = {"LSAN_OPTIONS=suppressions=" TOETSRAP_SOURCE_DIR
                                       "/tests/support/lsan_suppressions.txt"};

// Keys typed before start-up ends are discarded, so the space that leads on
// from the title screen is repeated until the menu is there.
bool reachMenu(TmuxSession& s) {
  for (int attempt = 0; attempt < 25; ++attempt) {
    s.sendKeys({"Space"});
    if (s.waitForText(kMenuText, 200)) return true;
  }
  return false;
}

TEST(TerminalTmux, StartsAndShowsAScreen) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  EXPECT_FALSE(s.waitForExit(100)) << "the program must stay until told to end";
}

TEST(TerminalTmux, MenuChoiceNineEndsWithStatusZeroAndRestoresTheTerminal) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

TEST(TerminalTmux, EscOnTheTitleScreenEndsWithStatusZero) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  bool ended = false;
  for (int attempt = 0; attempt < 25 && !ended; ++attempt) {
    s.sendKeys({"Escape"});
    ended = s.waitForExit(200);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

// The menu's bright white numbers and grey labels, as the terminal shows them.
TEST(TerminalTmux, ColoursReachTheTerminal) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  EXPECT_EQ(s.colorsAt(18, 31), std::make_pair(15, 0));
  EXPECT_EQ(s.colorsAt(18, 34), std::make_pair(7, 0));
}

struct SignalCase {
  const char* name;
  int signo;
  bool asKey;  // Ctrl+C typed rather than the signal sent
};

class TerminalSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignals, EndWithStatus128PlusSignalAndRestoreTheTerminal) {
  REQUIRE_TMUX();
  const SignalCase& c = GetParam();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  if (c.asKey)
    s.sendKeys({"C-c"});
  else
    s.signal(c.signo);
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 128 + c.signo);
  EXPECT_TRUE(s.terminalRestored());
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalSignals,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, true},
                                           SignalCase{"Sigterm", SIGTERM, false},
                                           SignalCase{"Sighup", SIGHUP, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TerminalTmux, TooSmallShowsTheNoticeAndTheScreenComesBackWhole) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  const std::vector<std::string> before = s.rows();
  s.resize(60, 20);
  EXPECT_TRUE(s.waitForText("Venster te klein"));
  s.resize(80, 25);
  ASSERT_TRUE(s.waitForText(kMenuText));
  EXPECT_EQ(s.rows(), before);
  s.typeText("9");  // the program went on underneath and still takes keys
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
}

TEST(TerminalTmux, SuspendRestoresTheTerminalAndForegroundRedrawsTheScreen) {
  REQUIRE_TMUX();
  TmuxSession s(TOETSRAP_BINARY, "/tmp", kEnv);
  ASSERT_TRUE(reachMenu(s));
  const std::vector<std::string> before = s.rows();
  s.sendKeys({"C-z"});
  bool restored = false;
  for (int i = 0; i < 100 && !restored; ++i) {
    usleep(10000);
    restored = s.terminalRestored();
  }
  EXPECT_TRUE(restored);
  s.resumeFromSuspend();
  ASSERT_TRUE(s.waitForText(kMenuText));
  EXPECT_EQ(s.rows(), before);
  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
}

// Without a terminal the program says so on one line and ends with status 1.
TEST(TerminalProgram, StdinNotATerminalEndsWithStatusOneAndOneLine) {
  const std::string command = std::string("'") + TOETSRAP_BINARY + "' < /dev/null 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

}  // namespace
}  // namespace toetsrap::testing
