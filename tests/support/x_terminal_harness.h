// Drives the real program in real terminal emulators on a virtual X display
// of its own (Xvfb): keys go in as X key events (XTEST, through xdotool), and
// what a test judges comes back exactly: the program's effects, the exit
// status and the terminal's modes afterwards, and xterm's own screen dump.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace toetsrap::testing {

enum class Emulator {
  Xterm,
  Urxvt,
  St,
  XfceTerminal,   // VTE's
  ScreenInXterm,  // GNU screen without an alternate screen, in xterm
};

const char* emulatorName(Emulator emulator);

// Why the emulator cannot be run here (Xvfb, xdotool or the emulator
// missing); "" when it can.
std::string emulatorMissing(Emulator emulator);

// The program in an emulator of 80x25 on a display of its own, started in
// dir with extra "NAME=value" entries. A shell with job control runs it,
// brings it back after Ctrl+Z when told, and afterwards records its status,
// `stty -a` and prints "PROMPT".
class EmulatorSession {
 public:
  EmulatorSession(Emulator emulator, const std::string& program, const std::string& dir,
                  const std::vector<std::string>& env = {});
  ~EmulatorSession();  // ends the emulator and the display
  EmulatorSession(const EmulatorSession&) = delete;
  EmulatorSession& operator=(const EmulatorSession&) = delete;

  // False when the emulator did not come up with the program in it.
  bool started() const { return started_; }
  // What did not come up, when started() is false.
  const std::string& startFailure() const { return startFailure_; }
  // X key names, one per argument: "Escape", "space", "Delete", "ctrl+c".
  void keys(const std::vector<std::string>& names);
  // Text, each character a key (é too, through a key mapped for it).
  void type(const std::string& text);
  // Pastes text as the emulator pastes the X selection (Shift+Insert).
  void paste(const std::string& path);
  void resumeFromSuspend();

  // The program's process while it runs; -1 otherwise.
  pid_t programPid() const;
  // Waits until the program waits for a key: its process sleeps and has
  // written nothing for a while.
  bool waitUntilIdle(int timeoutMs = 20000);
  bool waitForExit(int timeoutMs = 20000);
  int exitStatus() const;
  // `stty -a` as the shell found the terminal after the program.
  std::string modesAfter() const;

  // xterm's screen dump (print-immediate) as UTF-8 rows, row 1 first; empty
  // in the other emulators or when none came.
  std::vector<std::string> dump();
  // Polls the dump until a row holds needle.
  bool waitForText(const std::string& needle, int timeoutMs = 20000);

 private:
  void xdotool(const std::vector<std::string>& args) const;
  bool startDisplay();
  Emulator emulator_;
  std::string dir_;      // the session's own files
  std::string display_;  // ":N"
  pid_t xvfb_ = -1;
  pid_t terminal_ = -1;
  pid_t pasteServer_ = -1;  // xclip, holding the selection to paste
  std::string window_;
  std::string screenSession_;  // GNU screen's session, which outlives the window
  bool started_ = false;
  std::string startFailure_;
};

}  // namespace toetsrap::testing
