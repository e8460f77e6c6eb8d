// The process's signals while a terminal machine lives (one at a time: the
// handlers reach it through the process). A handler only writes the signal's
// number to a self-pipe; the program thread reads it at its next takeKey or
// waitUntil. A stop signal also interrupts whatever call the program thread
// is blocked in, so that a file system that never answers cannot keep the
// program. A crash or an uncaught exception restores the terminal with
// write(2) from saved bytes; the crash handlers run on a stack of their own,
// so that a stack overflow does so too. No handler runs inside another.
#pragma once

#include <string_view>

#include <signal.h>
#include <termios.h>

namespace toetsrap {

// Installs the handlers and makes the self-pipe (on the program thread); its reading end, or -1
// with errno set (then nothing is installed).
int takeSignals();
// Puts back the actions takeSignals replaced, the very ones the process had
// (also after a suspension), and closes the self-pipe once no handler uses it.
void releaseSignals(int wakeReadFd);

// What restoreTerminal gives back: the terminal's modes as they were, and the
// bytes that leave its screen clean. Kept where a handler can reach them.
void keepForRestore(int inputFd, int outputFd, const termios& saved);
void keepRestoreBytes(std::string_view bytes);
// The program's modes are on the terminal: from now restoreTerminal acts.
void markTerminalTaken();
bool terminalTaken();
// Async-signal-safe; acts once per markTerminalTaken.
void restoreTerminal();

// A resize, a stop or a continue stays blocked on the program thread from
// its handler until this, called once the self-pipe has been read: a flood
// of one then lets the program run between two of them.
void acceptWakeSignals();

// The first stop signal that arrived; 0: none. Stop signals: SIGINT, SIGTERM,
// SIGHUP, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
// SIGXCPU, the real-time signals, and SIGALRM from outside. SIGPIPE and
// SIGXFSZ are ignored; SIGQUIT and the crash signals restore the terminal in
// their handler and end the process as their default action does.
int stopSignal();
// Ends the repeated interruption a stop signal starts.
void stopRepeating();
// While one lives, the threads this thread starts block every signal the
// program thread takes from outside, so that none lands on them.
class SignalsKeptFromNewThreads {
 public:
  SignalsKeptFromNewThreads();
  ~SignalsKeptFromNewThreads();
  SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
  SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

 private:
  sigset_t previous_;
};

// Stops the process as SIGTSTP would have (the terminal already given back);
// returns once it is continued.
void stopUntilContinued();

}  // namespace toetsrap
