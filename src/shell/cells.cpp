// The cell buffer: what is written where, with the line-end and scroll rules,
// and the display memory the start-up check reads.
#include "shell/console.h"

#include <algorithm>

namespace toetsrap {

namespace {

// Keeps the screen as cells with a cursor, and writes each character in the console's current
// attribute. Text, line ends and scrolling all move on through nextRow, which leaves row 25 alone.
// Changes are tracked by number: rowsChanged marks the touched rows and changed then raises the
// screen's generation. Positions and colours out of range are reported and leave the buffer as it
// was.
void changed(Shell& p) { ++p.console.screen.generation; }

// Marks rows with the number the next changed call will reach: at generation 7 they get 8. Callers
// must therefore call changed afterwards.
void rowsChanged(Shell& p, int firstRow, int lastRow) {
  Screen& s = p.console.screen;
  for (int row = firstRow; row <= lastRow; ++row)
    s.rowGenerations[static_cast<std::size_t>(row - 1)] = s.generation + 1;
}

void scrollUp(Shell& p) {
  Screen& s = p.console.screen;
  // Rows 2-24 move to rows 1-23. The target starts before the source, as std::copy requires when
  // the ranges overlap.
  std::copy(s.cells.begin() + kColumns, s.cells.begin() + 24 * kColumns, s.cells.begin());
  std::fill(s.cells.begin() + 23 * kColumns, s.cells.begin() + 24 * kColumns,
            Cell{' ', p.console.attr});
  rowsChanged(p, 1, 24);
}

// Cursor to column 1 of the next row; below row 24 the rows 1-24 scroll.
void nextRow(Shell& p) {
  Screen& s = p.console.screen;
  s.cursorColumn = 1;
  if (s.cursorRow >= 24) {
    scrollUp(p);
    s.cursorRow = 24;
  } else {
    ++s.cursorRow;
  }
  changed(p);
}

bool validCell(int row, int column) {
  return row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
}

}  // namespace

void clearScreen(Shell& p) {
  Screen& s = p.console.screen;
  s.cells.fill(Cell{' ', p.console.attr});
  rowsChanged(p, 1, kRows);
  s.cursorRow = 1;
  s.cursorColumn = 1;
  changed(p);
}

void setColors(Shell& p, int foreground, int background) {
  if (foreground < 0 || foreground > 15 || background < 0 || background > 7) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  // Bright white on black gives 15; the highest value is 7 * 16 + 15 = 127, so the top bit stays
  // clear.
  p.console.attr = static_cast<std::uint8_t>(background * 16 + foreground);
}

void moveCursor(Shell& p, int row, int column, bool visible) {
  if (!validCell(row, column)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  Screen& s = p.console.screen;
  s.cursorRow = row;
  s.cursorColumn = column;
  s.cursorVisible = visible;
  changed(p);
}

void putText(Shell& p, std::string_view text) {
  if (text.empty()) return;
  Screen& s = p.console.screen;
  // Text too long for the rest of the row starts on the next one: at column 70, 11 characters
  // still fit and 12 do not. From column 1 it starts in place and breaks after column 80.
  if (s.cursorColumn > 1 && s.cursorColumn - 1 + static_cast<long>(text.size()) > kColumns)
    nextRow(p);
  for (const char ch : text) {
    s.at(s.cursorRow, s.cursorColumn) = Cell{static_cast<std::uint8_t>(ch), p.console.attr};
    rowsChanged(p, s.cursorRow, s.cursorRow);
    // Filling column 80 moves the cursor at once, so a character there on row 24 scrolls the
    // screen.
    if (s.cursorColumn == kColumns)
      nextRow(p);
    else
      ++s.cursorColumn;
  }
  changed(p);
}

void putTextAt(Shell& p, int row, int column, std::string_view text) {
  moveCursor(p, row, column, false);
  putText(p, text);
}

void endLine(Shell& p) { nextRow(p); }

int cursorRow(const Shell& p) { return p.console.screen.cursorRow; }
int cursorColumn(const Shell& p) { return p.console.screen.cursorColumn; }

int readScreenChar(Shell& p, int row, int column) {
  if (!validCell(row, column)) {
    reportFailure(p, kIllegalFunctionCall);
    return 0;
  }
  return p.console.screen.at(row, column).ch;
}

void selectTextMode(Shell& p) {
  // Set before clearing, because clearScreen fills the cells with the current attribute.
  p.console.attr = 0x07;
  clearScreen(p);
  p.console.screen.cursorVisible = false;
}

int readDisplayByte(Shell& p, std::uint16_t segment, std::uint16_t offset) {
  const bool mono = p.console.machine.monochrome();
  const std::uint16_t present = mono ? kMonochromeSegment : kColourSegment;
  // Memory that no adapter answers reads as all ones.
  if (segment != present || offset >= kRows * kColumns * 2) return 0xFF;
  // Each cell takes two bytes, character first: offset 161 is the attribute of row 2, column 1.
  const Cell& cell = p.console.screen.cells[offset / 2];
  return offset % 2 == 0 ? cell.ch : cell.attr;
}

}  // namespace toetsrap
