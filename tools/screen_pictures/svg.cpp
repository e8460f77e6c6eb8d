/*
 * Turns a text screen into one self-contained SVG string. The picture is painted back to front: a
 * full black rectangle, then coloured background runs, then the glyphs, since later SVG elements
 * cover earlier ones. Both passes walk each row in runs of cells sharing a colour, which keeps the
 * element count low. Rows and columns count from 1, so pixel positions subtract 1 before scaling
 * by the cell size.
 */
#include "svg.h"

#include <cstdio>

#include "platform/codec/cp437.h"

namespace toetsrap {

namespace {

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;
// Indexed directly by the colour number from a cell's attribute, so that number must stay within 0
// to 15.
constexpr const char* kPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// Quotes need no escaping because the result is placed only in element content, not in an
// attribute.
std::string escaped(char32_t ch) {
  switch (ch) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return utf8Encode(ch);
  }
}

}  // namespace

std::string renderSvg(const Screen& screen) {
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\">\n",
                kColumns * kCellWidth, kRows * kCellHeight, kColumns * kCellWidth,
                kRows * kCellHeight);
  out += buf;
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
  // Backgrounds: one rectangle per run of equal colour in a row.
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kColumns;) {
      const int bg = backgroundOf(screen.at(row, col).attr);
      // Ends one past the run. The cell at col matches itself, so end advances at least once and
      // the loop cannot stall.
      int end = col;
      while (end <= kColumns && backgroundOf(screen.at(row, end).attr) == bg) ++end;
      // Colour 0 is already covered by the full black rectangle.
      if (bg != 0) {
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                      (col - 1) * kCellWidth, (row - 1) * kCellHeight, (end - col) * kCellWidth,
                      kCellHeight, kPalette[bg]);
        out += buf;
      }
      col = end;
    }
  }
  // Glyphs: one text element per run of equal foreground, stretched to its
  // cells so that a font's own advance cannot shift the grid.
  out +=
      "<g font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"15\" "
      "xml:space=\"preserve\">\n";
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kColumns;) {
      const int fg = foregroundOf(screen.at(row, col).attr);
      int end = col;
      while (end <= kColumns && foregroundOf(screen.at(row, end).attr) == fg) ++end;
      int first = col;
      int last = end - 1;
      // Trimming blanks at both ends drops all-blank runs; inner spaces stay and rely on xml:space
      // to avoid collapsing.
      auto blank = [&](int c) { return cp437ToUnicode(screen.at(row, c).ch) == ' '; };
      while (first <= last && blank(first)) ++first;
      while (last >= first && blank(last)) --last;
      if (first <= last) {
        std::string glyphs;
        for (int c = first; c <= last; ++c) glyphs += escaped(cp437ToUnicode(screen.at(row, c).ch));
        // Built as a string because 80 escaped ampersands alone take 400 bytes, more than buf
        // holds. Glyphs in columns 3 to 5 of row 1 give x 18, baseline 14 and textLength 27.
        out += "<text x=\"" + std::to_string((first - 1) * kCellWidth) + "\" y=\"" +
               std::to_string((row - 1) * kCellHeight + 14) + "\" textLength=\"" +
               std::to_string((last - first + 1) * kCellWidth) +
               "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" + kPalette[fg] + "\">" + glyphs +
               "</text>\n";
      }
      col = end;
    }
  }
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace toetsrap
