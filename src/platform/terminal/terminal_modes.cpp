// The termios modes the program runs in, set and put back, and the window's
// size as the driver reports it.
#include "platform/terminal/terminal_modes.h"

#include <sys/ioctl.h>

namespace toetsrap {

termios programModes(termios saved) {
  saved.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  saved.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // With VMIN 1 and VTIME 0 a read returns once a byte is there, without a timer.
  saved.c_cc[VMIN] = 1;
  saved.c_cc[VTIME] = 0;
  return saved;
}

void applyModes(int fd, const termios& modes) { tcsetattr(fd, TCSANOW, &modes); }

TerminalSize driverSize(int fd, TerminalSize fallback) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    return {size.ws_row, size.ws_col};
  return fallback;
}

}  // namespace toetsrap
