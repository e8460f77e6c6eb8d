// The diff from the cells shown to the cells wanted, written as the shortest
// bytes the terminal's capabilities allow.
#include "platform/terminal/output/screen_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/codec/cp437.h"

// Last: it defines every terminfo capability name as a macro.
#include <ncursesw/term.h>

namespace toetsrap {

namespace {

constexpr std::uint32_t kAllRows = (std::uint32_t{1} << kRows) - 1;

// The rows of now that may differ from the copy was, row 1 in bit 0: those
// written since, or, when now's rows carry no marks of their own changes,
// every row. Each wake-up of a waiting test changes one or two rows; reading
// only those keeps the rest of both screens out of the cache.
std::uint32_t rowsThatMayDiffer(const Screen& was, const Screen& now) {
  std::uint32_t rows = 0;
  for (std::size_t r = 0; r < kRows; ++r)
    if (was.rowGenerations[r] != now.rowGenerations[r]) rows |= std::uint32_t{1} << r;
  return rows != 0 ? rows : kAllRows;
}

void copyRows(Screen& to, const Screen& from, std::uint32_t rows) {
  for (; rows != 0; rows &= rows - 1) {
    const int row = std::countr_zero(rows) + 1;
    std::copy_n(&from.at(row, 1), kColumns, &to.at(row, 1));
  }
  to.rowGenerations = from.rowGenerations;
  to.cursorRow = from.cursorRow;
  to.cursorColumn = from.cursorColumn;
  to.cursorVisible = from.cursorVisible;
  to.generation = from.generation;
}

// Cells compare four at a time: a row of a waiting test's clock differs in
// one or two of them.
constexpr int kCellsPerWord = 4;
static_assert(sizeof(Cell) * kCellsPerWord == sizeof(std::uint64_t) &&
              kColumns % kCellsPerWord == 0);
bool sameWord(const Cell* a, const Cell* b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

}  // namespace

ScreenWriter::ScreenWriter(TerminalCapabilities capabilities, bool (*widthOne)(char32_t))
    : caps_(std::move(capabilities)), widthOne_(widthOne) {}

void ScreenWriter::enter() {
  out_ += caps_.smcup + caps_.smkx + caps_.enacs + caps_.sgr0;
  wireLookKnown_ = false;
  wireLineDrawing_ = false;
  wireRow_ = wireColumn_ = -1;
  cursorMode_ = -1;
  fullRedraw_ = true;
}

const std::string& ScreenWriter::param(const std::string& cap, int first, int second) {
  for (const ParamMemo& memo : paramMemos_)
    if (memo.cap == &cap && memo.first == first && memo.second == second) return memo.text;
  ParamMemo& memo = paramMemos_[nextParamMemo_++ % paramMemos_.size()];
  memo = ParamMemo{&cap, first, second, tiparm(cap.c_str(), first, second)};
  return memo.text;
}

void ScreenWriter::moveTo(int row, int column) {
  if (row == wireRow_ && column == wireColumn_) return;
  // The three candidates stay among the kept strings while they are compared;
  // the clock's move each second is found there without building it again.
  static_assert(std::tuple_size_v<decltype(paramMemos_)> >= 3);
  const std::string* best = &param(caps_.cup, row, column);
  if (row == wireRow_ && wireColumn_ >= 0) {
    if (column > wireColumn_ && !caps_.cuf.empty()) {
      const std::string& forward = param(caps_.cuf, column - wireColumn_);
      if (forward.size() < best->size()) best = &forward;
    }
    if (!caps_.hpa.empty()) {
      const std::string& across = param(caps_.hpa, column);
      if (across.size() < best->size()) best = &across;
    }
  }
  out_ += *best;
  wireRow_ = row;
  wireColumn_ = column;
}

void ScreenWriter::setLook(const CellColours& look, bool lineDrawing) {
  if (!wireLookKnown_ || (wireLook_.bold && !look.bold) || (wireLook_.reverse && !look.reverse)) {
    out_ += caps_.sgr0;  // attributes only go off all together
    wireLook_ = CellColours{};
    wireLookKnown_ = true;
    // Where sgr0 also leaves the line-drawing set (xterm's designates ASCII,
    // the vt100's and the console's shift out), smacs must come again.
    if (caps_.sgr0.find("\x1b(B") != std::string::npos ||
        (!caps_.rmacs.empty() && caps_.sgr0.find(caps_.rmacs) != std::string::npos))
      wireLineDrawing_ = false;
  }
  if (look.bold && !wireLook_.bold) out_ += caps_.bold;
  if (look.reverse && !wireLook_.reverse) out_ += caps_.rev;
  if (look.foreground >= 0 && look.foreground != wireLook_.foreground)
    out_ += param(caps_.setaf, look.foreground);
  if (look.background >= 0 && look.background != wireLook_.background)
    out_ += param(caps_.setab, look.background);
  wireLook_ = look;
  if (lineDrawing != wireLineDrawing_) out_ += lineDrawing ? caps_.smacs : caps_.rmacs;
  wireLineDrawing_ = lineDrawing;
}

void ScreenWriter::putCell(int row, int column, const Cell& cell) {
  // With automatic margins and no pending wrap, the last cell would scroll.
  if (row == terminalRows_ - 1 && column == terminalColumns_ - 1 && caps_.am && !caps_.xenl) return;
  const CellColours look = colours(caps_.depth, cell.attr);
  CellGlyph glyph = look.invisible ? CellGlyph{} : glyphFor(cell.ch, caps_.utf8, widthOne_);
  // An 8-bit charset's own character comes before the line-drawing set.
  const char own = look.invisible || caps_.utf8 ? 0 : caps_.localeGlyphs[cell.ch];
  const char drawn = own == 0 && glyph.lineDrawing != 0
                         ? caps_.lineDrawing[static_cast<std::size_t>(glyph.lineDrawing)]
                         : 0;
  moveTo(row, column);
  setLook(look, drawn != 0);
  if (glyph.wide != 0)
    out_ += utf8Encode(glyph.wide);
  else if (own != 0)
    out_ += own;
  else if (drawn != 0)
    out_ += drawn;
  else
    out_ += glyph.ascii;
  ++wireColumn_;
  if (wireColumn_ >= terminalColumns_)
    wireRow_ = wireColumn_ = -1;  // wrap state differs by terminal
}

std::vector<std::string> tooSmallNoticeLines(int windowColumns, int windowRows) {
  const std::string needed = std::to_string(kColumns) + " x " + std::to_string(kRows);
  const std::string size = std::to_string(windowColumns) + " x " + std::to_string(windowRows);
  const std::string notice = kTooSmallNotice;
  const std::vector<std::string> forms[] = {
      {notice + ": " + size, "minstens " + needed + " nodig", "", "Maak het venster minstens",
       std::to_string(kColumns) + " kolommen breed en " + std::to_string(kRows) + " regels hoog."},
      {notice + ": " + size, "minstens " + needed + " nodig"},  // wide but low
      {notice + ":", size, "minstens " + needed},               // narrow
      {size},
  };
  // The last column is left alone: writing there may wrap or scroll.
  const auto fits = [&](const std::vector<std::string>& form) {
    if (static_cast<int>(form.size()) > windowRows) return false;
    for (const std::string& line : form)
      if (static_cast<int>(line.size()) > windowColumns - 1) return false;
    return true;
  };
  for (const std::vector<std::string>& form : forms)
    if (fits(form)) return form;
  return forms[std::size(forms) - 1];
}

void ScreenWriter::drawNotice() {
  setLook(CellColours{}, false);
  out_ += caps_.sgr0 + caps_.clear;
  wireRow_ = wireColumn_ = -1;
  const std::vector<std::string> notice = tooSmallNoticeLines(terminalColumns_, terminalRows_);
  const int top = std::max(0, (terminalRows_ - static_cast<int>(notice.size())) / 2);
  // The last column is left alone: writing there may wrap or scroll.
  const auto width = static_cast<std::size_t>(std::max(0, terminalColumns_ - 1));
  for (std::size_t i = 0; i < notice.size() && top + static_cast<int>(i) < terminalRows_; ++i) {
    const std::string text = notice[i].substr(0, width);
    if (text.empty()) continue;
    moveTo(top + static_cast<int>(i), (terminalColumns_ - static_cast<int>(text.size())) / 2);
    out_ += text;
    wireRow_ = wireColumn_ = -1;
  }
  if (cursorMode_ != 0) out_ += caps_.civis;
  cursorMode_ = 0;
}

void ScreenWriter::present(const Screen& screen) {
  if (latestValid_ && screen.generation == latest_.generation) return;
  if (latestValid_) {
    const std::uint32_t rows = rowsThatMayDiffer(latest_, screen);
    copyRows(latest_, screen, rows);
    rowsSinceShown_ |= rows;
  } else {
    latest_ = screen;
    rowsSinceShown_ = kAllRows;
  }
  latestValid_ = true;
}

void ScreenWriter::show(int terminalRows, int terminalColumns) {
  if (!latestValid_) return;
  terminalRows_ = terminalRows;
  terminalColumns_ = terminalColumns;
  const Screen& screen = latest_;
  if (shownValid_ && !fullRedraw_ && screen.generation == shown_.generation) return;
  if (terminalRows_ < kRows || terminalColumns_ < kColumns) {
    // The program goes on underneath; its whole screen comes back once it fits.
    if (!noticeShown_ || fullRedraw_) drawNotice();
    noticeShown_ = true;
    shownValid_ = false;
    fullRedraw_ = false;
    return;
  }
  const bool all = !shownValid_ || fullRedraw_ || noticeShown_;
  if (all) {
    setLook(CellColours{}, false);
    out_ += caps_.sgr0 + caps_.clear;
    wireLookKnown_ = false;
    wireRow_ = wireColumn_ = -1;
  }
  // Only rows presented since the last show can differ from what it showed.
  const std::uint32_t rows = all ? kAllRows : rowsSinceShown_;
  for (std::uint32_t left = rows; left != 0; left &= left - 1) {
    const int row = std::countr_zero(left) + 1;
    const Cell* now = &screen.at(row, 1);
    const Cell* was = &shown_.at(row, 1);
    for (int word = 0; word < kColumns; word += kCellsPerWord) {
      if (!all && sameWord(now + word, was + word)) continue;  // most cells are as they were
      for (int column = word; column < word + kCellsPerWord; ++column)
        if (all || !(now[column] == was[column])) putCell(row - 1, column, now[column]);
    }
  }
  const int mode = screen.cursorVisible ? 1 : 0;
  if (mode != cursorMode_) out_ += mode != 0 ? caps_.cnorm : caps_.civis;
  cursorMode_ = mode;
  if (screen.cursorVisible) moveTo(screen.cursorRow - 1, screen.cursorColumn - 1);
  if (all)
    shown_ = screen;
  else
    copyRows(shown_, screen, rows);
  rowsSinceShown_ = 0;
  shownValid_ = true;
  fullRedraw_ = false;
  noticeShown_ = false;
}

}  // namespace toetsrap
