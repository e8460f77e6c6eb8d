// Drives the real program in a detached tmux window of 80x25: keys in, the
// screen's characters and colours out, and the way it ended.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace toetsrap::testing {

class TmuxSession {
 public:
  // True when tmux can be run here; tests GTEST_SKIP with a reason otherwise.
  static bool available();

  // Starts program in its own tmux server and session, 80x25 unless told
  // otherwise, in directory dir, with extra "NAME=value" environment entries.
  TmuxSession(const std::string& program, const std::string& dir,
              const std::vector<std::string>& env = {}, int columns = 80, int rows = 25);
  ~TmuxSession();  // kills the server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names, one per argument: "Escape", "Space", "Enter", "Left", "F1", "C-c", "a".
  void sendKeys(const std::vector<std::string>& keys);
  // Literal text, each character a key.
  void typeText(const std::string& text);
  // The bytes of a file, pasted as tmux pastes a buffer: as fast as the
  // program reads them.
  void pasteFile(const std::string& path);
  void resize(int columns, int rows);
  // Brings a program stopped by Ctrl+Z back to the foreground, as fg does.
  void resumeFromSuspend();
  // Sends a signal to the program's process (while it runs).
  void signal(int signo);

  // The visible rows as UTF-8, row 1 first (index 0).
  std::vector<std::string> rows();
  std::string row(int row);  // 1-based
  // The visible rows with the SGR sequences tmux writes for their colours and
  // attributes: two screens alike in this are alike cell by cell.
  std::vector<std::string> rowsWithAttributes();
  // Foreground and background colour numbers of one cell in PC numbering (1 blue,
  // 4 red, 8-15 bright; -1 the terminal's default).
  std::pair<int, int> colorsAt(int row, int column);
  // Polls the screen until some row contains needle; false after timeoutMs.
  // The default, like waitForExit's, waits for what must come, however slow
  // a sanitized program on a loaded machine draws it.
  bool waitForText(const std::string& needle, int timeoutMs = 20000);
  // Watches the screen for watchMs, then tells whether any row of any screen
  // captured since forgetSeen (or the start) held needle: a negative check
  // that a screen which came and went does not pass.
  bool seenSince(const std::string& needle, int watchMs);
  void forgetSeen();
  // True when the program has ended; then exitStatus() is its status. The
  // default waits for an end that must come, long enough for a program under
  // a sanitizer on a loaded machine; a test that judges how soon passes its own.
  bool waitForExit(int timeoutMs = 20000);
  int exitStatus();
  int pid();
  // The cursor's row and column, 1-based.
  std::pair<int, int> cursorPosition();
  // Whether the pane is back on the normal screen with the cursor shown.
  bool terminalRestored();
  // A tmux format of the pane ("#{keypad_flag}", "#{pane_tty}"), expanded.
  std::string paneFormat(const std::string& format);

  // From the title screen to the main menu; false when it does not get there.
  bool reachMenu();
  // From the title screen through the menu's 1 to a typing test whose words
  // are on the screen; false when it does not get there.
  bool startTypingTest();
  // The test's 300 letters, read off rows 5-9; "" while they are not all shown.
  std::string testLetters();

 private:
  std::string tmux(const std::vector<std::string>& args);
  std::string socket_;
  std::string session_;
  std::string statusFile_;      // written by the pane's shell when the program ends
  std::set<std::string> seen_;  // every row captured since forgetSeen
};

// A text only the main menu shows.
inline constexpr const char* kMenuText = "Einde programma";

// The program under test, or nullptr where the terminal program is not built.
const char* programBinary();

// Tests of the real program in tmux: skipped with the reason where tmux or the
// program is missing; each starts its sessions in a scratch directory of its own.
class ProgramInTmux : public ::testing::Test {
 protected:
  void SetUp() override;
  // The program in the scratch directory, with extra "NAME=value" entries.
  std::unique_ptr<TmuxSession> start(const std::vector<std::string>& env = {}, int columns = 80,
                                     int rows = 25);
  ScratchDirectory scratch;
};

// count cells from column (1-based) of a captured UTF-8 row; cells past the
// row's end (capture drops trailing blanks) read as blanks.
std::string cellsOf(const std::string& row, int column, int count);

}  // namespace toetsrap::testing
