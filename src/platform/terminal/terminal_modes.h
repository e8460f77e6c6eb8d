// The terminal driver's side: the modes the program runs in, and the size.
#pragma once

#include <termios.h>

namespace toetsrap {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// Keys one at a time without echo; Ctrl+C and Ctrl+Z stay signals, Ctrl+S
// and Ctrl+Q are keys, CR stays CR.
termios programModes(termios saved);
void applyModes(int fd, const termios& modes);
// The size the terminal driver gives, or fallback where it gives none.
TerminalSize driverSize(int fd, TerminalSize fallback);

}  // namespace toetsrap
