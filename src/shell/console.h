// Console services: every screen, keyboard, tone and clock access of the
// program goes through these procedures, whichever machine stands behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace toetsrap {

// Screen.
void clearScreen(Shell& p);
void setColors(Shell& p, int foreground, int background);
void moveCursor(Shell& p, int row, int column, bool visible);
void putText(Shell& p, std::string_view text);
void endLine(Shell& p);
int cursorRow(const Shell& p);
int cursorColumn(const Shell& p);
int readScreenChar(Shell& p, int row, int column);
// Hidden cursor to (row, column), then the text: how the screens place their texts.
void putTextAt(Shell& p, int row, int column, std::string_view text);

// Keyboard. Returns "" when no key waits; an event point.
std::string readKey(Shell& p);
// The next key, sleeping until one comes; timer events are delivered meanwhile.
// How every screen that waits for a key waits, so that waiting costs no CPU.
std::string waitForKey(Shell& p);
// Reads keys until none waits, so that keys typed before a screen do not count.
void discardWaitingKeys(Shell& p);
std::string toUpper(std::string_view text);

// Tones and clock.
void playTone(Shell& p, double frequencyHz, double ticks, ToneKind kind = ToneKind::plain);
void waitSeconds(Shell& p, double seconds);  // an event point
// An event point that puts the screen out at once, without waiting: for a
// step that may take long without a key to wait for (a save on a slow disk).
void showScreenNow(Shell& p);
double clockSeconds(Shell& p);
Ticks currentTick(Shell& p);  // since the machine's origin

// The one timer event.
void armTimerEvent(Shell& p, double seconds, TimerHandler handler);
void timerEventOn(Shell& p);  // an event point when it releases a held event
void timerEventHold(Shell& p);
void timerEventOff(Shell& p);

// Start-up and exit.
void selectTextMode(Shell& p);
void hideFunctionKeyLine(Shell& p);
void setFunctionKeyText(Shell& p, int key, std::string_view text);
int readDisplayByte(Shell& p, std::uint16_t segment, std::uint16_t offset);
[[noreturn]] void endProgram(Shell& p);

// Ticks for a length in seconds, as the clock counts them (5 s: 91, 1 s: 18).
Ticks secondsToTicks(double seconds);

}  // namespace toetsrap
