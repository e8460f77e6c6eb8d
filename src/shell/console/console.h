// Console services: every screen, keyboard, tone and clock access of the
// program goes through these procedures, whichever machine stands behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/console/program.h"

namespace toetsrap {

// Screen.
void clearScreen(Program& p);
void setColors(Program& p, int foreground, int background);
void moveCursor(Program& p, int row, int column, bool visible);
void putText(Program& p, std::string_view text);
void endLine(Program& p);
int cursorRow(const Program& p);
int cursorColumn(const Program& p);
int readScreenChar(Program& p, int row, int column);
// Hidden cursor to (row, column), then the text: how the screens place their texts.
void putTextAt(Program& p, int row, int column, std::string_view text);

// Keyboard. Returns "" when no key waits; an event point.
std::string readKey(Program& p);
// The next key, sleeping until one comes; timer events are delivered meanwhile.
// How every screen that waits for a key waits, so that waiting costs no CPU.
std::string waitForKey(Program& p);
// Reads keys until none waits, so that keys typed before a screen do not count.
void discardWaitingKeys(Program& p);
std::string toUpper(std::string_view text);

// Tones and clock.
void playTone(Program& p, double frequencyHz, double ticks, ToneKind kind = ToneKind::plain);
void waitSeconds(Program& p, double seconds);  // an event point
double clockSeconds(Program& p);
std::int64_t currentTick(Program& p);  // ticks since the machine's origin

// The one timer event.
void armTimerEvent(Program& p, double seconds, TimerHandler handler);
void timerEventOn(Program& p);  // an event point when it releases a held event
void timerEventHold(Program& p);
void timerEventOff(Program& p);

// Start-up and exit.
void selectTextMode(Program& p);
void hideFunctionKeyLine(Program& p);
void setFunctionKeyText(Program& p, int key, std::string_view text);
int readDisplayByte(Program& p, std::uint16_t segment, std::uint16_t offset);
[[noreturn]] void endProgram(Program& p);

// Ticks for a length in seconds, as the clock counts them (5 s: 91, 1 s: 18).
std::int64_t secondsToTicks(double seconds);

}  // namespace toetsrap
