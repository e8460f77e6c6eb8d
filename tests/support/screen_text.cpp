/*
 * Turns screen cells into strings, with rows and columns counted from 1. Text goes through
 * bytesAt, which collects raw character bytes, and then to UTF-8; the colour functions read the
 * attributes instead.
 */
#include "support/screen_text.h"

#include "platform/codec/cp437.h"

namespace toetsrap::testing {

std::string rowText(const Screen& s, int row) { return cp437ToUtf8(bytesAt(s, row, 1, kColumns)); }

std::string bytesAt(const Screen& s, int row, int column, int len) {
  std::string out;
  // Stops at the last column instead of wrapping: 10 cells from column 75 give 6 bytes.
  for (int c = column; c < column + len && c <= kColumns; ++c)
    out += static_cast<char>(s.at(row, c).ch);
  return out;
}

std::string screenText(const Screen& s) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    // Trimmed before the conversion, while a blank is still one byte, space or 0. An empty row
    // keeps its newline.
    std::string line = bytesAt(s, r, 1, kColumns);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    out += cp437ToUtf8(line);
    if (r < kRows) out += '\n';
  }
  return out;
}

namespace {
std::string colourRow(const Screen& s, int row, bool foreground) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int c = 1; c <= kColumns; ++c) {
    const std::uint8_t a = s.at(row, c).attr;
    out += digits[foreground ? foregroundOf(a) : backgroundOf(a)];
  }
  return out;
}
}  // namespace

char nextUntypedLetter(const Screen& s) {
  for (int row = 5; row <= 9; ++row)
    for (int column = 5; column <= 76; ++column) {
      const Cell& cell = s.at(row, column);
      // The whole attribute must match, so a bright letter or one on a coloured background counts
      // as typed.
      if (cell.attr == 0x07 && cell.ch != ' ') return static_cast<char>(cell.ch);
    }
  return 0;
}

std::string foregroundRow(const Screen& s, int row) { return colourRow(s, row, true); }
std::string backgroundRow(const Screen& s, int row) { return colourRow(s, row, false); }

std::string colorsAt(const Screen& s, int row, int column) {
  const std::uint8_t a = s.at(row, column).attr;
  return std::to_string(foregroundOf(a)) + " on " + std::to_string(backgroundOf(a));
}

}  // namespace toetsrap::testing
