// The terminal while the program has it, whatever happens from outside: it
// keeps keypad-transmit on, takes the terminal again after a stop it did not
// ask for, and keeps its clock through a flood of signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using Clock = std::chrono::steady_clock;

// `stty -a` of the pane's terminal.
std::string modesOf(TmuxSession& s) {
  const std::string command = "stty -F '" + s.paneFormat("#{pane_tty}") + "' -a";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

bool programModes(TmuxSession& s) {
  const std::string modes = modesOf(s);
  return modes.find("-icanon") != std::string::npos && modes.find("-echo ") != std::string::npos;
}

// Alternate screen, cursor keys and keypad in transmit mode, cursor hidden.
bool programScreen(TmuxSession& s) {
  return s.paneFormat("#{alternate_on}#{keypad_cursor_flag}#{keypad_flag}#{cursor_flag}") == "1110";
}

// The test clock in seconds, read off row 15 ("  0.07").
int clockSeconds(TmuxSession& s) {
  const std::string shown = cellsOf(s.row(15), 60, 6);
  return std::atoi(shown.substr(0, 3).c_str()) * 60 + std::atoi(shown.substr(4, 2).c_str());
}

using TerminalHeld = ProgramInTmux;

// The terminal sends the keys its terminfo entry names only in keypad-transmit
// mode: on while the program runs, off again at its end.
TEST_F(TerminalHeld, KeypadTransmitIsOnWhileTheProgramRuns) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  EXPECT_TRUE(programScreen(s)) << s.paneFormat(
      "#{alternate_on}#{keypad_cursor_flag}#{keypad_flag}#{cursor_flag}");
  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_TRUE(s.terminalRestored());
  EXPECT_EQ(s.paneFormat("#{keypad_flag}"), "0");
}

// Stopped from outside (a debugger, a script) and continued after the shell
// has put its own modes back: the program takes the terminal again.
TEST_F(TerminalHeld, AStopFromOutsideGivesTheTerminalBackToTheProgram) {
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
  const int pid = s.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // As a shell leaves the terminal when its job stops: line mode, the normal
  // screen, the cursor shown, the keypad in normal mode.
  const std::string tty = s.paneFormat("#{pane_tty}");
  ASSERT_EQ(std::system(("stty -F '" + tty + "' sane").c_str()), 0);
  std::ofstream(tty) << "\x1b[?1049l\x1b[?1l\x1b>\x1b[?25h" << std::flush;
  ASSERT_FALSE(programModes(s));
  s.resumeFromSuspend();  // fg: SIGCONT
  bool taken = false;
  for (int attempt = 0; attempt < 200 && !taken; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    taken = programModes(s) && programScreen(s);
  }
  EXPECT_TRUE(taken) << modesOf(s);
  EXPECT_TRUE(s.reachMenu());
  s.typeText("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
}

// Resizes flat out from two threads: the test clock still counts the time
// that passes.
TEST_F(TerminalHeld, AFloodOfResizesLeavesTheClockRunning) {
#if TOETSRAP_THREAD_SANITIZER
  // The handler keeps a flooding signal blocked through the mask it returns
  // with; the thread sanitizer calls handlers later, from its own, past it.
  GTEST_SKIP() << "the thread sanitizer delivers signals past the mask a handler returns";
#endif
  constexpr auto kFlood = std::chrono::seconds(5);
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(s.startTypingTest());
  const int pid = s.pid();
  ASSERT_GT(pid, 0);
  const int before = clockSeconds(s);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&] {
      while (flooding) kill(pid, SIGWINCH);
    });
  std::this_thread::sleep_for(kFlood);
  flooding = false;
  for (std::thread& t : senders) t.join();
  // Each resize draws the screen whole: the clock is read once it stands.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int after = clockSeconds(s);
  // The clock's second is 0.989 s: 5 s of resizes are 5 of its seconds, one
  // allowed for the moment of reading.
  EXPECT_GE(after - before, 4) << "clock " << before << " s, after 5 s of resizes " << after;
  s.sendKeys({"Escape"});
  EXPECT_TRUE(s.waitForText(kMenuText));
}

}  // namespace
}  // namespace toetsrap::testing
