// Reading the virtual machine's 80x25 cells back as text, for tests that
// compare screens the way a user reads them.
#pragma once

#include <string>

#include "shell/screen.h"

namespace toetsrap::testing {

// The row's 80 cells as their glyphs in UTF-8.
std::string rowText(const Screen& s, int row);
// The raw code page 437 bytes of len cells from (row, column).
std::string bytesAt(const Screen& s, int row, int column, int len);
// The whole screen, one line per row, trailing blanks cut, rows joined by '\n'.
std::string screenText(const Screen& s);
// One hex digit per cell: the foreground (or background) colour of each cell.
std::string foregroundRow(const Screen& s, int row);
std::string backgroundRow(const Screen& s, int row);
// The letter a typing test waits for: the first cell of rows 5-9, columns
// 5-76, that still shows a letter grey on black; 0 when none does.
char nextUntypedLetter(const Screen& s);
// "F on B" of one cell, for readable failures.
std::string colorsAt(const Screen& s, int row, int column);

}  // namespace toetsrap::testing
