// Just enough of a terminal to read a screen back from the bytes sent to it:
// cursor addressing (row and column, forward, to a column, to a row),
// clearing, colours and attributes, the VT100 line-drawing set (designated
// or shifted in), UTF-8 text, cursor visibility, and automatic margins with
// or without the pending wrap, scrolling at the bottom. Anything else it
// reads past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toetsrap::testing {

// Bytes go from feed() to byte(), a state machine that keeps its state, parameters and half-read
// UTF-8 between calls, so a sequence may be split over two feeds. Text ends in put(), escape
// sequences in csi() and sgr(). Inside, rows and columns count from 0; the public accessors count
// from 1.
class TerminalModel {
 public:
  struct Look {
    short foreground = -1;  // -1: the terminal's default
    short background = -1;
    bool bold = false;
    bool reverse = false;
    bool operator==(const Look&) const = default;
  };
  struct Cell {
    char32_t ch = ' ';
    Look look;
    bool operator==(const Cell&) const = default;
  };

  // am: writing the last column moves the cursor on; xenl: only once the
  // next character comes (else it stays).
  explicit TerminalModel(int rows = 25, int columns = 80, bool am = true, bool xenl = true)
      : rows_(rows),
        columns_(columns),
        am_(am),
        xenl_(xenl),
        cells_(static_cast<std::size_t>(rows * columns)) {}

  // The character the VT100 line-drawing set shows for a byte.
  static char32_t lineDrawingGlyph(unsigned char b) {
    // One entry for each byte from 0x5F to 0x7E: 'q' (0x71) is entry 18, 0x2500, the horizontal
    // line. Other bytes come back unchanged.
    static constexpr char32_t kSet[] = {
        0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
        0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
        0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
    return b >= 0x5F && b <= 0x7E ? kSet[b - 0x5F] : b;
  }

  // A new size: what fits stays where it was, the cursor comes inside.
  void resize(int rows, int columns) {
    std::vector<Cell> cells(static_cast<std::size_t>(rows * columns));
    // Must run before columns_ changes, since cell() finds the old cells by the old width.
    for (int r = 0; r < rows && r < rows_; ++r)
      for (int c = 0; c < columns && c < columns_; ++c)
        cells[static_cast<std::size_t>(r * columns + c)] = cell(r, c);
    cells_ = std::move(cells);
    rows_ = rows;
    columns_ = columns;
    // Clamps the cursor into the new size and drops a pending wrap.
    moveTo(row_, column_);
  }

  void feed(std::string_view bytes) {
    for (const char ch : bytes) byte(static_cast<unsigned char>(ch));
  }

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const Cell& at(int row, int column) const {  // 1-based
    // Unchecked: row must be 1 to rows() and column 1 to columns().
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  // The glyphs of the top left 80x25 cells.
  std::array<std::array<char32_t, 80>, 25> cells() const {
    std::array<std::array<char32_t, 80>, 25> out{};
    // The array starts as zeros, so cells outside a smaller screen need their blanks here.
    for (auto& r : out) r.fill(' ');
    for (int r = 0; r < 25 && r < rows_; ++r)
      for (int c = 0; c < 80 && c < columns_; ++c)
        out[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = at(r + 1, c + 1).ch;
    return out;
  }
  // One char for each cell, so column c is at index c - 1 of the string.
  std::string row(int r) const {  // 1-based; non-ASCII glyphs as '?'
    std::string out;
    for (int c = 1; c <= columns_; ++c) {
      const char32_t ch = at(r, c).ch;
      out += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return out;
  }
  int cursorRow() const { return row_ + 1; }  // 1-based
  int cursorColumn() const { return column_ + 1; }
  bool cursorVisible() const { return cursorVisible_; }
  int scrolls() const { return scrolls_; }

 private:
  Cell& cell(int row, int column) {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  // Keeps the column. On the bottom row the top row is dropped and a blank one in default colours
  // comes in below, so the grid keeps its size and the cursor its row.
  void lineFeed() {
    if (row_ < rows_ - 1) {
      ++row_;
      return;
    }
    ++scrolls_;
    cells_.erase(cells_.begin(), cells_.begin() + columns_);
    cells_.resize(static_cast<std::size_t>(rows_ * columns_));
  }
  void put(char32_t c) {
    // The wrap put off by an earlier character at the margin happens now, before this one is
    // placed. On 80 columns the 80th character leaves the cursor in column 80, and the 81st lands
    // in column 1 of the next row.
    if (wrapPending_) {
      wrapPending_ = false;
      column_ = 0;
      lineFeed();
    }
    const bool graphics = shifted_ ? g1Graphics_ : g0Graphics_;
    // Only ASCII is translated; a character that came as UTF-8 shows as itself even while line
    // drawing is on.
    if (graphics && c < 0x80) c = lineDrawingGlyph(static_cast<unsigned char>(c));
    cell(row_, column_) = Cell{c, look_};
    if (column_ < columns_ - 1) {
      ++column_;
    } else if (am_ && xenl_) {
      wrapPending_ = true;
    } else if (am_) {
      // Without xenl the wrap comes at once, so filling the bottom right cell scrolls the screen.
      // Without am neither branch runs, and the next character overwrites the last column.
      column_ = 0;
      lineFeed();
    }
  }
  // Positions outside the screen stop at its edge. Addressing the cursor also cancels a pending
  // wrap, or the next character would land a row too low.
  void moveTo(int row, int column) {
    row_ = row < 0 ? 0 : row >= rows_ ? rows_ - 1 : row;
    column_ = column < 0 ? 0 : column >= columns_ ? columns_ - 1 : column;
    wrapPending_ = false;
  }
  // Erased cells get the default look, not the current colours.
  void erase(int from, int to) {  // cell indices, to exclusive
    for (int i = from; i < to; ++i) cells_[static_cast<std::size_t>(i)] = Cell{' ', Look{}};
  }
  void byte(unsigned char b) {
    switch (state_) {
      case State::escape:
        // A byte other than these three ends the sequence and is swallowed, so an unknown two-byte
        // escape shows nothing.
        state_ = b == '[' ? State::csi : b == '(' ? State::g0 : b == ')' ? State::g1 : State::text;
        params_.clear();
        return;
      case State::g0:
      case State::g1:
        (state_ == State::g0 ? g0Graphics_ : g1Graphics_) = b == '0';
        state_ = State::text;
        return;
      case State::csi:
        // Parameter bytes are gathered until the first byte outside this range, which is the final
        // one and names the command.
        if (b >= 0x20 && b <= 0x3F) {
          params_ += static_cast<char>(b);
          return;
        }
        state_ = State::text;
        csi(static_cast<char>(b));
        return;
      case State::text:
        break;
    }
    // Each continuation byte adds six bits: E2 94 80 starts with code 0x02, becomes 0x94, then
    // 0x2500, and is put once none is pending.
    if (pending_ > 0) {
      if ((b & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (b & 0x3F);
        if (--pending_ == 0) put(code_);
        return;
      }
      // The byte that cut it short is not lost: it is handled below as a byte of its own.
      pending_ = 0;  // a sequence cut short shows nothing
    }
    if (b == 0x1B) {
      state_ = State::escape;
    } else if (b == '\r') {
      column_ = 0;
      wrapPending_ = false;
    } else if (b == '\n') {
      wrapPending_ = false;
      lineFeed();
    } else if (b == 0x0E || b == 0x0F) {
      shifted_ = b == 0x0E;
    } else if (b >= 0xC0) {
      // The lead byte tells how many bytes follow and keeps only its data bits. Stray continuation
      // bytes and other control bytes match no branch and are dropped.
      pending_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
    } else if (b >= 0x20 && b < 0x7F) {
      put(b);
    }
  }
  void csi(char final) {
    std::vector<int> n;
    // -1 marks an empty field, so that csi() and sgr() can each choose a default. The push after
    // the loop means n has at least one entry, and n[0] can be read below.
    int v = -1;
    for (const char c : params_) {
      if (c == ';') {
        n.push_back(v);
        v = -1;
      } else if (c >= '0' && c <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (c - '0');
      }
    }
    n.push_back(v);
    // Missing, empty and zero parameters count as 1: a bare H goes to row 1, column 1.
    auto arg = [&](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
    // Private modes must not fall through to the commands below; of them only 25, the cursor's
    // visibility, is followed.
    if (!params_.empty() && params_[0] == '?') {
      if (final == 'h' || final == 'l')
        for (const int mode : n)
          if (mode == 25) cursorVisible_ = final == 'h';
      return;
    }
    const int here = row_ * columns_ + column_;
    switch (final) {
      case 'H':
        moveTo(arg(0) - 1, arg(1) - 1);
        break;
      case 'C':
        moveTo(row_, column_ + arg(0));
        break;
      case 'G':
        moveTo(row_, arg(0) - 1);
        break;
      case 'd':
        moveTo(arg(0) - 1, column_);
        break;
      case 'J':
        // The cursor's own cell is erased both from here to the end and, through here + 1, from
        // the start to here. The cursor does not move.
        if (n[0] <= 0) erase(here, rows_ * columns_);
        if (n[0] == 1) erase(0, here + 1);
        if (n[0] == 2) erase(0, rows_ * columns_);
        break;
      case 'm':
        sgr(n);
        break;
      default:
        break;
    }
  }
  void sgr(const std::vector<int>& n) {
    for (std::size_t i = 0; i < n.size(); ++i) {
      // An empty parameter is a reset, so a bare m restores the default look.
      const int p = n[i] < 0 ? 0 : n[i];
      if (p == 0) look_ = Look{};
      if (p == 1) look_.bold = true;
      if (p == 22) look_.bold = false;
      if (p == 7) look_.reverse = true;
      if (p == 27) look_.reverse = false;
      if (p >= 30 && p <= 37) look_.foreground = static_cast<short>(p - 30);
      if (p >= 40 && p <= 47) look_.background = static_cast<short>(p - 40);
      if (p >= 90 && p <= 97) look_.foreground = static_cast<short>(p - 90 + 8);
      if (p >= 100 && p <= 107) look_.background = static_cast<short>(p - 100 + 8);
      if (p == 39) look_.foreground = -1;
      if (p == 49) look_.background = -1;
      // Takes in the 5 and the colour number together; read one by one, the 1 of 38;5;1 would
      // switch bold on.
      if ((p == 38 || p == 48) && i + 2 < n.size() && n[i + 1] == 5) {
        (p == 38 ? look_.foreground : look_.background) = static_cast<short>(n[i + 2]);
        i += 2;
      }
    }
  }

  enum class State { text, escape, csi, g0, g1 };
  int rows_, columns_;
  bool am_, xenl_;
  std::vector<Cell> cells_;
  int row_ = 0, column_ = 0;
  // While this is set the cursor still reports the last column.
  bool wrapPending_ = false;
  Look look_;
  // shifted_ picks G1 instead of G0; each set is either line drawing or plain.
  bool g0Graphics_ = false, g1Graphics_ = false, shifted_ = false;
  bool cursorVisible_ = true;
  int scrolls_ = 0;
  State state_ = State::text;
  // Continuation bytes still to come for code_.
  int pending_ = 0;
  char32_t code_ = 0;
  std::string params_;
};

}  // namespace toetsrap::testing
