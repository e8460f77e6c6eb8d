// Start-up settings and the main loop over the menu choices.
#include "app/driver.h"

#include "besttimes/result_ranking.h"
#include "screens/instructions.h"
#include "screens/main_menu.h"
#include "screens/title_screen.h"
#include "shell/console.h"
#include "shell/random.h"
#include "typing/typing_engine.h"
#include "typing/typing_screen.h"
#include "typing/word_list.h"

namespace toetsrap {

// Control runs from the settings through the word list and title screen into menu rounds, until a
// choice other than 1 or 2 ends them. The end travels as a ProgramEnd exception, caught in
// runToetsrap. The rounds share one Program, so its state outlives each test.
void applyStartupSettings(Program& program) {
  Shell& shell = program.shell;
  selectTextMode(shell);
  hideFunctionKeyLine(shell);
  setColors(shell, 0, 0);
  clearScreen(shell);
  for (int key = 1; key <= 10; ++key) setFunctionKeyText(shell, key, "");
  discardWaitingKeys(shell);
  moveCursor(shell, 1, 1, false);
  putText(shell, "H");
  endLine(shell);
  // The H, black on black and so unseen, is the probe: if the first byte of monochrome memory
  // matches the character read at row 1, column 1, that segment is used.
  shell.displaySegment =
      readScreenChar(shell, 1, 1) == readDisplayByte(shell, kMonochromeSegment, 0)
          ? kMonochromeSegment
          : kColourSegment;
  setColors(shell, 7, 0);
  clearScreen(shell);
  seedRandom(shell, clockSeconds(shell));
}

void runDriver(Program& program) {
  Shell& shell = program.shell;
  applyStartupSettings(program);
  loadWordList(program.typing);
  showTitleScreen(shell);
  for (;;) {
    runMainMenu(shell, program.menuChoice);
    if (program.menuChoice == 1) {
      // A flag left at 1 by an abandoned test would skip all three stages of the next.
      shell.abandonFlag = 0;
      if (shell.abandonFlag == 0) drawTestScreen(shell);
      if (shell.abandonFlag == 0) runTypingTest(shell, program.typing);
      if (shell.abandonFlag == 0)
        rankFinishedTest(shell, program.bestTimes, program.typing.testDuration);
    } else if (program.menuChoice == 2) {
      showInstructions(shell);
    } else {
      break;
    }
  }
  setColors(shell, 7, 0);
  clearScreen(shell);
  endProgram(shell);
}

int runToetsrap(Machine& machine) {
  Program program(machine);
  try {
    // Never returns normally, so the status comes only from the catch.
    runDriver(program);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace toetsrap
