// The process's signals while a terminal machine lives (one at a time: the
// handlers reach it through the process). A handler only writes the signal's
// number to a self-pipe; the program thread reads it at its next takeKey or
// waitUntil. A stop signal also interrupts whatever call the program thread
// is blocked in, so that a file system that never answers cannot keep the
// program. A crash or an uncaught exception restores the terminal with
// write(2) from saved bytes.
#pragma once

#include <string_view>

#include <termios.h>

namespace toetsrap {

// Installs the handlers and makes the self-pipe; its reading end, or -1 with
// errno set (then nothing is installed).
int takeSignals();
// Puts back the handlers takeSignals replaced and closes the self-pipe.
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

// The first stop signal (SIGINT, SIGTERM, SIGHUP) that arrived; 0: none.
int stopSignal();
// Ends the repeated interruption a stop signal starts.
void stopRepeating();
// Stops the process as SIGTSTP would have (the terminal already given back);
// returns once it is continued.
void stopUntilContinued();

}  // namespace toetsrap
