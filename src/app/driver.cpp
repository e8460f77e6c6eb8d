// Start-up settings and the main loop over the menu choices.
#include "app/driver.h"

#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"
#include "screens/instructions.h"
#include "screens/main_menu.h"
#include "screens/title_screen.h"
#include "shell/console.h"
#include "shell/random.h"
#include "typing/test_screen.h"
#include "typing/typing_test.h"
#include "typing/word_list.h"

namespace toetsrap {

void applyStartupSettings(Program& p) {
  Shell& shell = p.shell;
  selectTextMode(shell);
  hideFunctionKeyLine(shell);
  setColors(shell, 0, 0);
  clearScreen(shell);
  for (int key = 1; key <= 10; ++key) setFunctionKeyText(shell, key, "");
  discardWaitingKeys(shell);
  moveCursor(shell, 1, 1, false);
  putText(shell, "H");
  endLine(shell);
  shell.displaySegment =
      readScreenChar(shell, 1, 1) == readDisplayByte(shell, kMonochromeSegment, 0)
          ? kMonochromeSegment
          : kColourSegment;
  setColors(shell, 7, 0);
  clearScreen(shell);
  seedRandom(shell, clockSeconds(shell));
  installFailureTrap(shell, p.bestTimes);
}

void runDriver(Program& p) {
  Shell& shell = p.shell;
  applyStartupSettings(p);
  loadWordList(p.typing);
  showTitleScreen(shell);
  for (;;) {
    runMainMenu(shell, p.menuChoice);
    if (p.menuChoice == 1) {
      shell.abandonFlag = 0;
      if (shell.abandonFlag == 0) drawTestScreen(shell);
      if (shell.abandonFlag == 0) runTypingTest(shell, p.typing);
      if (shell.abandonFlag == 0) rankFinishedTest(shell, p.bestTimes, p.typing.testDuration);
    } else if (p.menuChoice == 2) {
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
  Program p(machine);
  try {
    runDriver(p);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace toetsrap
