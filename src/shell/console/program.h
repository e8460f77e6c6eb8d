// The one object of a run: the program-wide variables under their names, and
// the console beside them. Every test makes a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <fcntl.h>

#include "shell/console/machine.h"
#include "shell/console/screen.h"

namespace toetsrap {

struct Program;

using TimerHandler = void (*)(Program&);
using FailureTrap = void (*)(Program&, int code);

// Display memory segments of the two PC text displays: displaySegment holds
// the one the start-up check found.
inline constexpr std::uint16_t kMonochromeSegment = 0xB000;
inline constexpr std::uint16_t kColourSegment = 0xB800;

// Failure codes outside the five disk kinds that the console itself reports.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;

struct BestTimeEntry {
  std::string name;  // at most 15 bytes, code page 437
  std::int32_t seconds = 0;
};

enum class TimerState { Off, On, Held };

struct Console {
  explicit Console(Machine& m) : machine(m) {}
  Machine& machine;
  Screen screen;
  std::uint8_t attr = 0x07;
  bool functionKeyLineShown = true;
  std::array<std::string, 11> functionKeyText{};  // keys 1-10; "" = extended code
  std::string keyExpansion;                       // rest of a function-key text being typed

  // One-second timer event.
  TimerState timerState = TimerState::Off;
  TimerHandler timerHandler = nullptr;
  std::int64_t timerPeriodTicks = 0;
  std::int64_t timerNextDueTick = 0;
  std::int64_t timerRemainingTicks = 0;  // countdown kept while Off
  bool timerPending = false;             // a due event not yet delivered (at most one)
  bool timerInHandler = false;

  // Tone queue: start times of tones not yet begun, and where the last one ends.
  std::deque<std::int64_t> toneStarts;
  std::int64_t toneQueueEndSubtick = 0;
};

struct Program {
  explicit Program(Machine& m) : console(m) {}
  Console console;

  std::int16_t menuChoice = 0;
  std::int16_t abandonFlag = 0;
  std::uint16_t displaySegment = 0;
  std::array<std::string, 701> wordList{};
  std::int16_t correctLetters = 0;
  std::int16_t elapsedMinutes = 0;
  std::int16_t elapsedSeconds = 0;
  std::int32_t testDuration = 0;
  std::array<BestTimeEntry, 11> bestTimesTable{};  // ranks 1-10; entry 0 unused
  std::int16_t bestTimesFailed = 0;
  std::array<std::string, 6> testLines{};  // lines 1-5 of the current test

  std::uint32_t randomState = 0;
  FailureTrap failureTrap = nullptr;  // installed by the last start-up step
  // Directory that holds the best-times file: the current one for users; a
  // test points it at its own scratch directory.
  int bestTimesDirFd = AT_FDCWD;
  // The file's first 190 bytes (fewer for a shorter file) as the last load
  // found them; empty when that load did not read all ten records, and then
  // the pass saves nothing. A save that fails halfway puts them back.
  std::optional<std::string> bestTimesOnDisk;
};

// Hands a failure to the installed trap; the failed step has had no effect.
void reportFailure(Program& p, int code);

}  // namespace toetsrap
