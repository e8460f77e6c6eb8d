// The console's semantics, written once for both machines: the cell buffer
// with its line-end and scroll rules, the tick clock, the timer event and the
// tone queue.
#include "shell/console/console.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace toetsrap {

namespace {

constexpr std::size_t kToneQueueDepth = 32;

void changed(Shell& p) { ++p.console.screen.generation; }

void rowsChanged(Shell& p, int firstRow, int lastRow) {
  Screen& s = p.console.screen;
  for (int row = firstRow; row <= lastRow; ++row)
    s.rowGenerations[static_cast<std::size_t>(row - 1)] = s.generation + 1;
}

void scrollUp(Shell& p) {
  Screen& s = p.console.screen;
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

Subticks nowSubticks(Shell& p) { return p.console.machine.nowSubticks(); }

// Counts due periods into the one pending event; several collapse into one.
void updateTimer(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off || c.timerPeriod <= Ticks::zero()) return;
  const Ticks now = currentTick(p);
  if (now < c.timerNextDue) return;
  c.timerPending = true;
  const std::int64_t periods = (now - c.timerNextDue) / c.timerPeriod + 1;
  c.timerNextDue += periods * c.timerPeriod;
}

// An event point: runs the handler when the event is on and due.
void deliverDueEvent(Shell& p) {
  Console& c = p.console;
  updateTimer(p);
  if (c.timerState != TimerState::On || !c.timerPending || c.timerInHandler ||
      c.timerHandler == nullptr)
    return;
  c.timerPending = false;
  c.timerInHandler = true;
  c.timerHandler();
  c.timerInHandler = false;
}

void present(Shell& p) { p.console.machine.present(p.console.screen); }

Subticks timerDeadline(Shell& p) {
  const Console& c = p.console;
  if (c.timerState != TimerState::On || c.timerInHandler || c.timerHandler == nullptr ||
      c.timerPeriod <= Ticks::zero())
    return kNoDeadline;
  return c.timerNextDue;
}

bool validCell(int row, int column) {
  return row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
}

}  // namespace

void reportFailure(Shell& p, int code) {
  if (p.failureTrap) p.failureTrap(code);
}

Ticks secondsToTicks(double seconds) {
  return std::chrono::round<Ticks>(std::chrono::duration<double>(seconds));
}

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
  if (s.cursorColumn > 1 && s.cursorColumn - 1 + static_cast<long>(text.size()) > kColumns)
    nextRow(p);
  for (const char ch : text) {
    s.at(s.cursorRow, s.cursorColumn) = Cell{static_cast<std::uint8_t>(ch), p.console.attr};
    rowsChanged(p, s.cursorRow, s.cursorRow);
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

std::string readKey(Shell& p) {
  Console& c = p.console;
  deliverDueEvent(p);
  present(p);
  if (!c.keyExpansion.empty()) {
    std::string key(1, c.keyExpansion.front());
    c.keyExpansion.erase(0, 1);
    return key;
  }
  std::string key = c.machine.takeKey();
  if (key.empty()) return key;
  if (key.size() == 2 && key[0] == '\0' && key[1] >= ';' && key[1] <= 'D') {
    const std::string& text = c.functionKeyText[static_cast<std::size_t>(key[1] - ';' + 1)];
    if (!text.empty()) {
      c.keyExpansion = text.substr(1);
      return text.substr(0, 1);
    }
  }
  return key;
}

std::string waitForKey(Shell& p) {
  for (;;) {
    std::string key = readKey(p);
    if (!key.empty()) return key;
    p.console.machine.waitUntil(timerDeadline(p), true);
  }
}

void discardWaitingKeys(Shell& p) {
  while (!readKey(p).empty()) {
  }
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

void playTone(Shell& p, double frequencyHz, double ticks, ToneKind kind) {
  Console& c = p.console;
  if (!(frequencyHz >= 37 && frequencyHz <= 32767) || !(ticks > 0 && ticks <= 65535)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  const Subticks length = std::max(Subticks{1}, std::chrono::round<Subticks>(TicksReal{ticks}));
  auto dropStarted = [&](Subticks now) {
    while (!c.toneStarts.empty() && c.toneStarts.front() <= now) c.toneStarts.pop_front();
  };
  Subticks now = nowSubticks(p);
  dropStarted(now);
  while (c.toneStarts.size() >= kToneQueueDepth) {
    c.machine.waitUntil(c.toneStarts.front(), false);
    now = nowSubticks(p);
    dropStarted(now);
  }
  const Subticks start = std::max(now, c.toneQueueEnd);
  c.toneStarts.push_back(start);
  c.toneQueueEnd = start + length;
  c.machine.tones().play(ScheduledTone{frequencyHz, start, length, kind});
}

Ticks currentTick(Shell& p) { return std::chrono::floor<Ticks>(nowSubticks(p)); }

void waitSeconds(Shell& p, double seconds) {
  if (!(seconds >= 0 && seconds <= 86400)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  const Ticks target = currentTick(p) + secondsToTicks(seconds);
  for (;;) {
    deliverDueEvent(p);
    present(p);
    if (currentTick(p) >= target) break;
    p.console.machine.waitUntil(std::min<Subticks>(target, timerDeadline(p)), false);
  }
}

double clockSeconds(Shell& p) {
  return inSeconds((p.console.machine.ticksSinceMidnightAtOrigin() + currentTick(p)) %
                   kTicksPerDay);
}

void armTimerEvent(Shell& p, double seconds, TimerHandler handler) {
  const Ticks period = secondsToTicks(seconds);
  if (period <= Ticks::zero() || handler == nullptr) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  Console& c = p.console;
  c.timerHandler = std::move(handler);
  c.timerPeriod = period;
  c.timerNextDue = currentTick(p) + period;
  c.timerRemaining = period;
  c.timerPending = false;
}

namespace {
// Leaving Off: the countdown goes on from where it stopped.
void resumeCountdown(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off) c.timerNextDue = currentTick(p) + c.timerRemaining;
}
}  // namespace

void timerEventOn(Shell& p) {
  resumeCountdown(p);
  p.console.timerState = TimerState::On;
  deliverDueEvent(p);
}

void timerEventHold(Shell& p) {
  updateTimer(p);
  resumeCountdown(p);
  p.console.timerState = TimerState::Held;
}

void timerEventOff(Shell& p) {
  Console& c = p.console;
  if (c.timerState == TimerState::Off) return;
  updateTimer(p);
  c.timerRemaining = c.timerNextDue - currentTick(p);
  c.timerPending = false;
  c.timerState = TimerState::Off;
}

void selectTextMode(Shell& p) {
  p.console.attr = 0x07;
  clearScreen(p);
  p.console.screen.cursorVisible = false;
}

void hideFunctionKeyLine(Shell& p) { p.console.functionKeyLineShown = false; }

void setFunctionKeyText(Shell& p, int key, std::string_view text) {
  if (key < 1 || key > static_cast<int>(kFunctionKeys)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  p.console.functionKeyText[static_cast<std::size_t>(key)] = std::string(text);
}

int readDisplayByte(Shell& p, std::uint16_t segment, std::uint16_t offset) {
  const bool mono = p.console.machine.monochrome();
  const std::uint16_t present = mono ? kMonochromeSegment : kColourSegment;
  // Memory that no adapter answers reads as all ones.
  if (segment != present || offset >= kRows * kColumns * 2) return 0xFF;
  const Cell& cell = p.console.screen.cells[offset / 2];
  return offset % 2 == 0 ? cell.ch : cell.attr;
}

void endProgram(Shell& p) {
  present(p);
  throw ProgramEnd{0};
}

}  // namespace toetsrap
