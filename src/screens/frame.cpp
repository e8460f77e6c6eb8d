// The dotted frame, drawn row by row in light grey on black. No text reaches
// column 80, so the cursor never wraps below row 24 and nothing scrolls.
#include "screens/frame.h"

#include <string>

#include "shell/console.h"

namespace toetsrap {

namespace {

constexpr int kFrameColumns = 79;

std::string fullDottedRow() { return std::string(kFrameColumns, '.'); }

std::string spacedDottedRow() {
  std::string row(kFrameColumns, ' ');
  for (std::size_t i = 0; i < row.size(); i += 2) row[i] = '.';
  return row;
}

std::string bandEdgeRow() { return ". ." + std::string(73, ' ') + ". ."; }

std::string titleLine() { return "TOETSRAP" + std::string(35, ' ') + std::string(kCreditLine); }

}  // namespace

void drawFrameTop(Shell& p) {
  setColors(p, 7, 0);
  clearScreen(p);
  const std::string band[] = {fullDottedRow(), spacedDottedRow(), bandEdgeRow(),
                              bandEdgeRow(),   spacedDottedRow(), fullDottedRow()};
  int row = 1;
  for (const std::string& text : band) {
    moveCursor(p, row++, 1, false);
    putText(p, text);
  }
}

void drawFramedScreen(Shell& p) {
  drawFrameTop(p);
  setColors(p, 7, 0);
  moveCursor(p, 4, 7, false);
  putText(p, titleLine());
  endLine(p);
  for (int row = 7; row <= 23; ++row) {
    moveCursor(p, row, 1, false);
    putText(p, ".");
    moveCursor(p, row, kFrameColumns, false);
    putText(p, ".");
  }
  moveCursor(p, 24, 1, false);
  putText(p, fullDottedRow());
}

}  // namespace toetsrap
