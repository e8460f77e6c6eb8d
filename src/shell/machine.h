// The machine behind the console: clock, keyboard, display and tone device.
// The console's semantics are written once over this; the virtual machine
// (tests) and the terminal machine (users) realise it.
#pragma once

#include <cstdint>
#include <string>

#include "shell/program_time.h"
#include "shell/screen.h"

namespace toetsrap {

inline constexpr double kSubticksPerSecond = kTicksPerSecond * kSubticksPerTick;
inline constexpr Ticks kTicksPerDay{1573040};  // from midnight to midnight
inline constexpr Subticks kNoDeadline = Subticks::max();

// What a tone is for, told by whoever plays it, so that a device that cannot
// play square waves can choose by purpose (the bell answers the refusals).
enum class ToneKind {
  plain,       // any other tone
  refusedKey,  // a key a screen does not accept
  wrongKey,    // a wrong key in a typing test
  click,       // the test clock's second
  fanfare,     // a note of the fanfare after a completed test
};

// A tone placed on the program's clock: it sounds from start (since the
// machine's origin) for length.
struct ScheduledTone {
  double frequencyHz = 0;
  Subticks start{};
  Subticks length{};
  ToneKind kind = ToneKind::plain;
};

class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  // Called in queue order; tones never overlap and may follow back to back.
  virtual void play(const ScheduledTone& tone) = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // The program clock since the machine's origin; never goes back.
  virtual Subticks nowSubticks() = 0;
  // Local midnight to the origin, for the seconds-since-midnight clock.
  virtual Ticks ticksSinceMidnightAtOrigin() = 0;

  // The oldest waiting key in PC form ("" when none): one byte, or NUL plus the
  // scan-code character for keys without a code. Never waits.
  virtual std::string takeKey() = 0;
  // Sleeps until the clock reaches deadline (kNoDeadline: no limit) or, when
  // wakeOnKey, until a key is waiting. May return early (resize, signal).
  virtual void waitUntil(Subticks deadline, bool wakeOnKey) = 0;

  // Shows the screen as it is now; called at every event point. A machine may
  // hold it back until it next waits or ends, never longer.
  virtual void present(const Screen& screen) = 0;
  virtual ToneDevice& tones() = 0;
  // True when the display shows no colours (the monochrome adapter).
  virtual bool monochrome() = 0;
  // Called when a system call failed with EINTR: throws ProgramEnd when a stop
  // signal interrupted it, so that no blocking call is started again.
  virtual void endIfStopPending() {}
};

// Thrown by endProgram (and by a machine told to stop) and caught only at the
// program's entry point, which then restores the terminal.
struct ProgramEnd {
  int status = 0;
};

}  // namespace toetsrap
