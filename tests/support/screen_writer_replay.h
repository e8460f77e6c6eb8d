// Screens made from a stream of bytes go through the screen writer into a
// terminal model, which after every show must show what the screen holds:
// the same glyph and colours in every cell, the cursor where the screen has
// it. The terminals are written out as literal capability strings, as
// terminfo gives them for a few common types. Shared by the property test and
// the fuzz target; its user links toetsrap_terminal_output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/terminal/output/screen_writer.h"
#include "support/terminal_model.h"

namespace toetsrap::testing {

// xterm-256color: sixteen colours and more, UTF-8 or the line-drawing set
// designated into G0, every cursor move.
inline TerminalCapabilities xterm256Capabilities() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.cuf = "\x1b[%p1%dC";
  c.hpa = "\x1b[%i%p1%dG";
  c.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  c.setab = "\x1b[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m";
  c.sgr0 = "\x1b(B\x1b[m";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.smacs = "\x1b(0";
  c.rmacs = "\x1b(B";
  c.civis = "\x1b[?25l";
  c.cnorm = "\x1b[?12l\x1b[?25h";
  c.smcup = "\x1b[?1049h\x1b[22;0;0t";
  c.rmcup = "\x1b[?1049l\x1b[23;0;0t";
  c.clear = "\x1b[H\x1b[2J";
  c.bel = "\x07";
  c.am = c.xenl = true;
  c.utf8 = true;
  setLineDrawing(c, "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~");
  setColourCount(c, 256);
  return c;
}

// xterm: eight colours, bright shown as bold.
inline TerminalCapabilities xterm8Capabilities() {
  TerminalCapabilities c = xterm256Capabilities();
  c.setaf = "\x1b[3%p1%dm";
  c.setab = "\x1b[4%p1%dm";
  setColourCount(c, 8);
  return c;
}

// vt100: no colours, no column move, the line-drawing set shifted in from G1,
// no alternate screen and no cursor hiding.
inline TerminalCapabilities vt100Capabilities() {
  TerminalCapabilities c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.cuf = "\x1b[%p1%dC";
  c.sgr0 = "\x1b[m\x0f";
  c.bold = "\x1b[1m";
  c.rev = "\x1b[7m";
  c.smacs = "\x0e";
  c.rmacs = "\x0f";
  c.enacs = "\x1b(B\x1b)0";
  c.clear = "\x1b[H\x1b[J";
  c.bel = "\x07";
  c.am = c.xenl = true;
  setLineDrawing(c, "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~");
  setColourCount(c, -1);
  return c;
}

// linux: eight colours, the line-drawing set shifted in as on the vt100.
inline TerminalCapabilities linuxCapabilities() {
  TerminalCapabilities c = vt100Capabilities();
  c.hpa = "\x1b[%i%p1%dG";
  c.setaf = "\x1b[3%p1%dm";
  c.setab = "\x1b[4%p1%dm";
  c.civis = "\x1b[?25l\x1b[?1c";
  c.cnorm = "\x1b[?25h\x1b[?0c";
  c.enacs = "\x1b)0";
  setLineDrawing(c, "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~");
  setColourCount(c, 8);
  return c;
}

// What the model should hold for a cell of the screen on this terminal.
inline TerminalModel::Cell expectedCell(const TerminalCapabilities& caps,
                                        bool (*widthOne)(char32_t), const Cell& cell) {
  const CellColours look = colours(caps.depth, cell.attr);
  const CellGlyph glyph = look.invisible ? CellGlyph{} : glyphFor(cell.ch, caps.utf8, widthOne);
  const char drawn =
      glyph.lineDrawing != 0 ? caps.lineDrawing[static_cast<std::size_t>(glyph.lineDrawing)] : 0;
  char32_t ch = static_cast<unsigned char>(glyph.ascii);
  if (glyph.wide != 0)
    ch = glyph.wide;
  else if (drawn != 0)
    ch = TerminalModel::lineDrawingGlyph(static_cast<unsigned char>(drawn));
  return {ch, {look.foreground, look.background, look.bold, look.reverse}};
}

// The first difference between the model and what it should show; empty
// when there is none.
inline std::string screenMismatch(const TerminalCapabilities& caps, bool (*widthOne)(char32_t),
                                  const Screen& screen, const TerminalModel& model) {
  const auto where = [](int row, int column) {
    return " at row " + std::to_string(row) + ", column " + std::to_string(column);
  };
  if (model.scrolls() != 0) return "the terminal scrolled";
  if (model.rows() < kRows || model.columns() < kColumns) {
    // The notice's lines centred in the window, short of its last column;
    // every other row blank.
    const auto notice = tooSmallNoticeLines(model.columns(), model.rows());
    const int top = std::max(0, (model.rows() - static_cast<int>(notice.size())) / 2);
    for (int row = 1; row <= model.rows(); ++row) {
      const int line = row - 1 - top;
      std::string text = line >= 0 && line < static_cast<int>(notice.size())
                             ? notice[static_cast<std::size_t>(line)].substr(
                                   0, static_cast<std::size_t>(model.columns() - 1))
                             : "";
      std::string want(
          static_cast<std::size_t>((model.columns() - static_cast<int>(text.size())) / 2), ' ');
      want += text;
      want.resize(static_cast<std::size_t>(model.columns()), ' ');
      if (model.row(row) != want)
        return "notice row " + std::to_string(row) + ": " + model.row(row);
    }
    return {};
  }
  // With automatic margins and no pending wrap the terminal's last cell
  // cannot be written without scrolling.
  const bool lastCellUnwritable = caps.am && !caps.xenl;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (lastCellUnwritable && row == model.rows() && column == model.columns()) continue;
      const TerminalModel::Cell want = expectedCell(caps, widthOne, screen.at(row, column));
      const TerminalModel::Cell& got = model.at(row, column);
      if (got.ch != want.ch)
        return "glyph " + std::to_string(static_cast<unsigned>(got.ch)) + " instead of " +
               std::to_string(static_cast<unsigned>(want.ch)) + where(row, column);
      if (!(got.look == want.look))
        return "colours " + std::to_string(got.look.foreground) + "/" +
               std::to_string(got.look.background) + (got.look.bold ? " bold" : "") +
               (got.look.reverse ? " reverse" : "") + " instead of " +
               std::to_string(want.look.foreground) + "/" + std::to_string(want.look.background) +
               (want.look.bold ? " bold" : "") + (want.look.reverse ? " reverse" : "") +
               where(row, column);
    }
  }
  if (!caps.civis.empty() && model.cursorVisible() != screen.cursorVisible)
    return screen.cursorVisible ? "the cursor is hidden" : "the cursor shows";
  if (screen.cursorVisible &&
      (model.cursorRow() != screen.cursorRow || model.cursorColumn() != screen.cursorColumn))
    return "the cursor stands" + where(model.cursorRow(), model.cursorColumn());
  return {};
}

inline bool everyGlyphWidthOne(char32_t) { return true; }
// A terminal whose font draws the box lines and blocks two columns wide.
inline bool boxesWide(char32_t ch) { return ch < 0x2500 || ch > 0x25FF; }

// Reads the stream: which terminal, then steps that change the screen, the
// terminal's size, or bring it back from suspension, with a show after
// most. Bytes past the end read as 0.
inline std::string replayMismatch(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const std::uint8_t choice = next();
  TerminalCapabilities caps;
  switch (choice % 4) {
    case 0:
      caps = xterm256Capabilities();
      break;
    case 1:
      caps = xterm8Capabilities();
      break;
    case 2:
      caps = vt100Capabilities();
      break;
    default:
      caps = linuxCapabilities();
      break;
  }
  caps.utf8 = (choice & 0x04) != 0;
  if ((choice & 0x08) != 0) caps.xenl = false;
  if ((choice & 0x10) != 0) caps.am = false;
  if ((choice & 0x20) != 0) caps.cuf.clear();
  if ((choice & 0x40) != 0) caps.hpa.clear();
  bool (*widthOne)(char32_t) = (choice & 0x80) != 0 ? boxesWide : everyGlyphWidthOne;

  struct Size {
    int rows, columns;
  };
  constexpr Size kSizes[] = {{25, 80}, {25, 80}, {26, 81}, {30, 100}, {24, 80}, {25, 79}, {3, 20}};
  Size terminal = kSizes[0];
  TerminalModel model(terminal.rows, terminal.columns, caps.am, caps.xenl);
  ScreenWriter writer(caps, widthOne);
  writer.enter();
  Screen screen;
  screen.generation = 1;
  writer.present(screen);
  const auto show = [&] {
    writer.show(terminal.rows, terminal.columns);
    model.feed(writer.bytes());
    writer.bytes().clear();
    return screenMismatch(caps, widthOne, screen, model);
  };
  if (std::string why = show(); !why.empty()) return "first screen: " + why;

  for (int step = 1; step <= 64 && at < size; ++step) {
    const std::uint8_t op = next();
    const bool markRows = (op & 0x10) == 0;
    const auto changed = [&](int row) {
      if (markRows) screen.rowGenerations[static_cast<std::size_t>(row - 1)] = screen.generation;
    };
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {  // a few cells anywhere
        ++screen.generation;
        for (int n = next() % 8 + 1; n > 0; --n) {
          const int row = next() % kRows + 1;
          const int column = next() % kColumns + 1;
          screen.at(row, column) = Cell{next(), next()};
          changed(row);
        }
        break;
      }
      case 3: {  // a run of one cell along a row, as text is written
        ++screen.generation;
        const int row = next() % kRows + 1;
        const int from = next() % kColumns + 1;
        const int length = next() % kColumns + 1;
        const Cell cell{next(), next()};
        for (int column = from; column < from + length && column <= kColumns; ++column)
          screen.at(row, column) = cell;
        changed(row);
        break;
      }
      case 4:
        ++screen.generation;
        screen.cursorVisible = (next() & 1) != 0;
        screen.cursorRow = next() % kRows + 1;
        screen.cursorColumn = next() % kColumns + 1;
        break;
      case 5: {  // resized: the terminal keeps what it can, the writer redraws
        terminal = kSizes[next() % std::size(kSizes)];
        model.resize(terminal.rows, terminal.columns);
        writer.redrawAll();
        break;
      }
      case 6:  // suspended and back: the terminal given back, then taken again
        model.feed(caps.sgr0 + caps.cnorm + (caps.smcup.empty() ? caps.clear : caps.rmcup));
        writer.enter();
        break;
      default:  // the screen presented again, unchanged
        break;
    }
    writer.present(screen);
    if ((op & 0x20) == 0) continue;  // presented, not yet shown
    if (std::string why = show(); !why.empty()) return "step " + std::to_string(step) + ": " + why;
  }
  if (std::string why = show(); !why.empty()) return "last screen: " + why;
  return {};
}

}  // namespace toetsrap::testing
