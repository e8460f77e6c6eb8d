// Entry point: run the trainer on the terminal it was started in.
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "platform/terminal/terminal_machine.h"
#include "shell/driver/driver.h"

int main() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fputs("toetsrap: cannot start: standard input and output must be a terminal\n", stderr);
    return 2;
  }
  // Only the character type matters (UTF-8 or not, glyph widths); loading the
  // other categories costs a file each at start-up.
  std::setlocale(LC_CTYPE, "");
  toetsrap::TerminalMachine machine;
  if (!machine.ready()) {
    std::fputs("toetsrap: cannot start: this terminal type is not known to the terminal library\n",
               stderr);
    return 2;
  }
  return toetsrap::runToetsrap(machine);
}
