// The real program in a tmux window: it starts, keys reach it, and every way
// out leaves the terminal as it was, with the right exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using TerminalTmux = ProgramInTmux;

TEST_F(TerminalTmux, StartsAndShowsAScreen) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  // The expected result is that the wait runs out, so this is the one exit check here that passes
  // by the program still running.
  EXPECT_FALSE(s.waitForExit(100)) << "the program must stay until told to end";
}

TEST_F(TerminalTmux, MenuChoiceNineEndsWithStatusZeroAndRestoresTheTerminal) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

TEST_F(TerminalTmux, EscOnTheTitleScreenEndsWithStatusZero) {
  auto session = start();
  TmuxSession& s = *session;
  bool ended = false;
  // Esc goes out again until the program has ended, at most 25 times, so the test does not hang on
  // a single press coming when the title already takes keys.
  for (int attempt = 0; attempt < 25 && !ended; ++attempt) {
    s.sendKeys({"Escape"});
    ended = s.waitForExit(200);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(s.exitStatus(), 0);
  EXPECT_TRUE(s.terminalRestored());
}

// The menu's bright white numbers and grey labels, as the terminal shows them.
TEST_F(TerminalTmux, ColoursReachTheTerminal) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  // Column 31 of row 18 is in a number and column 34 in its label. Each pair is foreground then
  // background: 15 is bright white, 7 grey, and 0 an explicit black, unlike the -1 of a default
  // colour.
  EXPECT_EQ(s.colorsAt(18, 31), std::make_pair(15, 0));
  EXPECT_EQ(s.colorsAt(18, 34), std::make_pair(7, 0));
}

// signo also gives the expected exit status, so it must be set to SIGINT for the typed Ctrl+C
// although no signal is sent by the test itself.
struct SignalCase {
  const char* name;
  int signo;
  bool asKey;  // Ctrl+C typed rather than the signal sent
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignals : public ProgramInTmux, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignals, EndWithStatus128PlusSignalAndRestoreTheTerminal) {
  const SignalCase& c = GetParam();
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  if (c.asKey)
    s.sendKeys({"C-c"});
  else
    s.signal(c.signo);
  ASSERT_TRUE(s.waitForExit());
  // SIGINT is 2, SIGTERM 15 and SIGHUP 1, so the three cases expect 130, 143 and 129.
  EXPECT_EQ(s.exitStatus(), 128 + c.signo);
  EXPECT_TRUE(s.terminalRestored());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalSignals,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, true},
                                           SignalCase{"Sigterm", SIGTERM, false},
                                           SignalCase{"Sighup", SIGHUP, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTmux, TooSmallShowsTheNoticeAndTheScreenComesBackWhole) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  const std::vector<std::string> before = s.rows();
  s.resize(60, 20);
  EXPECT_TRUE(s.waitForText("Venster te klein"));
  s.resize(80, 25);
  // The menu text has to be back before the rows are read, or the comparison could catch the
  // notice still on the screen.
  ASSERT_TRUE(s.waitForText(kMenuText));
  EXPECT_EQ(s.rows(), before);
  s.typeText("9");  // the program went on underneath and still takes keys
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
}

// The first sight in a window of its size: one too small gets the notice,
// each line centred and nothing else (a short form where the whole one
// would not fit), and the title once it is made large enough; a larger one
// shows the title at once.
struct WindowCase {
  const char* name;
  int columns;
  int rows;
  std::vector<std::string> notice;  // empty: large enough
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowSizes : public ProgramInTmux, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowSizes, TooSmallGetsTheNoticeCentredAndTheTitleOnceItFits) {
  const WindowCase& c = GetParam();
  auto session = start({}, c.columns, c.rows);
  TmuxSession& s = *session;
  if (!c.notice.empty()) {
    ASSERT_TRUE(s.waitForText(c.notice[0]));
    const int top = (c.rows - static_cast<int>(c.notice.size())) / 2;
    const std::vector<std::string> shown = s.rows();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.rows));
    for (int row = 0; row < c.rows; ++row) {
      const int line = row - top;
      const std::string text =
          line >= 0 && line < static_cast<int>(c.notice.size()) ? c.notice[line] : "";
      const std::string want =
          text.empty() ? "" : std::string((c.columns - text.size()) / 2, ' ') + text;
      const std::string& got = shown[static_cast<std::size_t>(row)];
      EXPECT_EQ(got.substr(0, got.find_last_not_of(' ') + 1), want) << "row " << row + 1;
    }
    s.resize(80, 25);
  }
  EXPECT_TRUE(s.waitForText("Druk op de spatiebalk"));
  EXPECT_FALSE(s.waitForText("Venster te klein", 10));
}

INSTANTIATE_TEST_SUITE_P(
    FirstWindows, WindowSizes,
    ::testing::Values(
        WindowCase{"Default80x24",
                   80,
                   24,
                   {"Venster te klein: 80 x 24", "minstens 80 x 25 nodig", "",
                    "Maak het venster minstens", "80 kolommen breed en 25 regels hoog."}},
        WindowCase{"Small60x20",
                   60,
                   20,
                   {"Venster te klein: 60 x 20", "minstens 80 x 25 nodig", "",
                    "Maak het venster minstens", "80 kolommen breed en 25 regels hoog."}},
        WindowCase{"Tiny20x5", 20, 5, {"Venster te klein:", "20 x 5", "minstens 80 x 25"}},
        WindowCase{"Large120x40", 120, 40, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalTmux, SuspendRestoresTheTerminalAndForegroundRedrawsTheScreen) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  const std::vector<std::string> before = s.rows();
  s.sendKeys({"C-z"});
  bool restored = false;
  // Polls for about a second at most, 100 times 10 ms, because the program needs a moment to give
  // the terminal back after the key.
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
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output alone is thrown away. The other way round both would be lost.
  const std::string command = std::string("'") + TOETSRAP_BINARY + "' < /dev/null 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Must come before the newline check: for empty output find gives npos and size() - 1 wraps to
  // the same value, so that check would pass.
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

}  // namespace
}  // namespace toetsrap::testing
