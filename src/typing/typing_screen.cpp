// The typing-test screen, drawn once per test in a fixed order: bars, the
// blue typing box, the red error and clock boxes and the green average box.
#include "typing/typing_screen.h"

#include <string>

#include "shell/console.h"
#include "shell/number_templates.h"

namespace toetsrap {

namespace {

// Code page 437 double-line box characters.
constexpr char kTopLeft = static_cast<char>(201);
constexpr char kHorizontal = static_cast<char>(205);
constexpr char kTopRight = static_cast<char>(187);
constexpr char kVertical = static_cast<char>(186);
constexpr char kBottomLeft = static_cast<char>(200);
constexpr char kBottomRight = static_cast<char>(188);

// Exactly 18 characters: it fills columns 61-78 of the header bar.
constexpr const char* kCreditLine = "Door het Toetsteam";

std::string edge(char left, char fill, char right, int width) {
  return left + std::string(static_cast<std::size_t>(width - 2), fill) + right;
}

// A double-lined box of the given width whose rows between the edges are blank.
void drawBox(Shell& p, int topRow, int bottomRow, int column, int width) {
  putTextAt(p, topRow, column, edge(kTopLeft, kHorizontal, kTopRight, width));
  for (int row = topRow + 1; row < bottomRow; ++row)
    putTextAt(p, row, column, edge(kVertical, ' ', kVertical, width));
  putTextAt(p, bottomRow, column, edge(kBottomLeft, kHorizontal, kBottomRight, width));
}

}  // namespace

void drawTestScreen(Shell& p) {
  setColors(p, 7, 0);
  clearScreen(p);

  // Both bars stop at column 79 so that column 80 keeps the cleared colours.
  setColors(p, 0, 7);
  putTextAt(p, 1, 1, std::string(79, ' '));
  putTextAt(p, 1, 2, "Toetsrap");
  putTextAt(p, 1, 61, kCreditLine);
  endLine(p);
  putTextAt(p, 23, 1, std::string(79, ' '));
  putTextAt(p, 23, 2, "[Esc] Hoofdmenu");

  setColors(p, 7, 1);
  drawBox(p, 3, 11, 2, 77);

  setColors(p, 7, 4);
  for (const int column : {7, 46}) drawBox(p, 13, 17, column, 28);
  setColors(p, 15, 4);
  putTextAt(p, 15, 15, formatNumber("Fouten :####", 0));
  setColors(p, 15, 4);
  putTextAt(p, 15, 54, formatNumber("Tijd : ##.##", 0));

  setColors(p, 7, 2);
  drawBox(p, 19, 21, 7, 67);
  setColors(p, 15, 2);
  putTextAt(p, 20, 20, formatNumber("Gemiddeld aantal tekens per minuut : ####", 0));

  setColors(p, 7, 0);
}

}  // namespace toetsrap
