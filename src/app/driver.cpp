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
  selectTextMode(p);
  hideFunctionKeyLine(p);
  setColors(p, 0, 0);
  clearScreen(p);
  for (int key = 1; key <= 10; ++key) setFunctionKeyText(p, key, "");
  discardWaitingKeys(p);
  moveCursor(p, 1, 1, false);
  putText(p, "H");
  endLine(p);
  p.displaySegment = readScreenChar(p, 1, 1) == readDisplayByte(p, kMonochromeSegment, 0)
                         ? kMonochromeSegment
                         : kColourSegment;
  setColors(p, 7, 0);
  clearScreen(p);
  seedRandom(p, clockSeconds(p));
  installFailureTrap(p);
}

void runDriver(Program& p) {
  applyStartupSettings(p);
  loadWordList(p);
  showTitleScreen(p);
  for (;;) {
    runMainMenu(p, p.menuChoice);
    if (p.menuChoice == 1) {
      p.abandonFlag = 0;
      if (p.abandonFlag == 0) drawTestScreen(p);
      if (p.abandonFlag == 0) runTypingTest(p);
      if (p.abandonFlag == 0) rankFinishedTest(p, p.testDuration);
    } else if (p.menuChoice == 2) {
      showInstructions(p);
    } else {
      break;
    }
  }
  setColors(p, 7, 0);
  clearScreen(p);
  endProgram(p);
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
