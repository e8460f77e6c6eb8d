// The main menu: draws its three entries in the frame and waits for 1, 2 or
// 9; the driver acts on the choice.
#include "screens/main_menu.h"

#include <string>
#include <string_view>

#include "screens/frame.h"
#include "shell/console.h"
#include "sounds/sounds.h"

namespace toetsrap {

namespace {

// The number part in bright white, the label right behind it in light grey.
void drawEntry(Shell& p, int row, std::string_view number, std::string_view label) {
  setColors(p, 15, 0);
  moveCursor(p, row, 31, false);
  putText(p, number);
  setColors(p, 7, 0);
  putText(p, label);
}

void drawMenu(Shell& p) {
  drawFramedScreen(p);
  setColors(p, 15, 0);
  moveCursor(p, 11, 31, false);
  putText(p, "    HOOFDMENU");
  drawEntry(p, 14, "1. ", "Start toetsrap");
  endLine(p);
  drawEntry(p, 16, "2. ", "Instrukties");
  drawEntry(p, 18, "9. ", "Einde programma");
  setColors(p, 15, 0);
  moveCursor(p, 24, 33, false);
  putText(p, " Maak Uw keuze ");
}

}  // namespace

void runMainMenu(Shell& p, std::int16_t& choice) {
  drawMenu(p);
  for (;;) {
    const std::string key = waitForKey(p);
    if (key == "1" || key == "2" || key == "9") {
      choice = static_cast<std::int16_t>(key[0] - '0');
      return;
    }
    playErrorTone(p);
  }
}

}  // namespace toetsrap
