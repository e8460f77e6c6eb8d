// The instructions page: fixed Dutch text about the typing test inside the
// frame, left with Esc.
#include "screens/instructions.h"

#include <string>
#include <string_view>

#include "screens/frame.h"
#include "shell/console.h"
#include "sounds/sounds.h"

namespace toetsrap {

namespace {

struct PageLine {
  int row;
  int column;
  std::string_view text;
  bool endsLine;
};

// The prompt on row 24 leaves its line open: ending it would scroll the screen.
constexpr PageLine kPage[] = {
    {8, 4, "INSTRUKTIES", false},
    {10, 4, "Op het scherm verschijnen 60 woorden van 5 letters.", true},
    {11, 4, "Tik deze letters zo snel mogelijk over. Elke letter die U heeft ingetoetst", true},
    {12, 4, "wordt op het scherm lichter van kleur.", false},
    {13, 4, "U hoeft de spaties tussen de woorden niet in te toetsen.", true},
    {15, 4, "Als U een fout maakt hoort U een toon, en moet U dezelfde letter nogmaals", true},
    {16, 4, "intikken, net zolang tot de goede letter is ingetoetst.", true},
    {17, 4, "De bedoeling is alle woorden in een zo kort mogelijke tijd in te toetsen.", true},
    {19, 4, "Dit programma is een goede oefening voor diegenen, die hun type-snelheid", true},
    {20, 4, "willen verbeteren.", true},
    {22, 4, "Wij wensen U veel plezier met TOETSRAP.", true},
    {24, 32, " Druk op ESCAPE ", false},
};

}  // namespace

void showInstructions(Shell& p) {
  drawFramedScreen(p);
  setColors(p, 15, 0);
  for (const PageLine& line : kPage) {
    moveCursor(p, line.row, line.column, false);
    putText(p, line.text);
    if (line.endsLine) endLine(p);
  }
  for (;;) {
    const std::string key = waitForKey(p);
    if (key == "\x1B") return;
    playErrorTone(p);
  }
}

}  // namespace toetsrap
