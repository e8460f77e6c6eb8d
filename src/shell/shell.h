// The program shell's own state: the console with the program-wide variables
// every room may touch. Each room keeps the rest in a state of its own, and
// the driver puts them together into one program.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "shell/machine.h"
#include "shell/screen.h"

namespace toetsrap {

// Run at each delivered timer event.
using TimerHandler = std::function<void()>;

// Display memory segments of the two PC text displays: displaySegment holds
// the one the start-up check found.
inline constexpr std::uint16_t kMonochromeSegment = 0xB000;
inline constexpr std::uint16_t kColourSegment = 0xB800;

// Failure codes outside the five disk kinds that the console itself reports.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;

// Function keys 1 to 10; entry 0 unused.
inline constexpr std::size_t kFunctionKeys = 10;

enum class TimerState { Off, On, Held };

struct Console {
  explicit Console(Machine& m) : machine(m) {}
  Machine& machine;
  Screen screen;
  std::uint8_t attr = 0x07;
  bool functionKeyLineShown = true;
  std::array<std::string, kFunctionKeys + 1> functionKeyText{};  // "" = extended code
  std::string keyExpansion;  // rest of a function-key text being typed

  // One-second timer event.
  TimerState timerState = TimerState::Off;
  TimerHandler timerHandler;
  Ticks timerPeriod{};
  Ticks timerNextDue{};
  Ticks timerRemaining{};     // countdown kept while Off
  bool timerPending = false;  // a due event not yet delivered (at most one)
  bool timerInHandler = false;

  // Tone queue: start times of tones not yet begun, and where the last one ends.
  std::deque<Subticks> toneStarts;
  Subticks toneQueueEnd{};
};

struct Shell {
  explicit Shell(Machine& m) : console(m) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  Console console;

  // Set by an Esc in a typing test or the name entry; the driver clears it.
  std::int16_t abandonFlag = 0;
  std::uint16_t displaySegment = 0;
  std::uint32_t randomState = 0;
  // The console's own failures (an illegal argument, an overflow): none of
  // them is a disk failure, so none shows a screen; they are only counted.
  std::uint32_t failuresReported = 0;
  int lastFailure = 0;
};

// A failed console step: it has had no effect, and the program goes on.
void reportFailure(Shell& p, int code);

}  // namespace toetsrap
