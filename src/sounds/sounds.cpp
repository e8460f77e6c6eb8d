// Each sound's pitch and length in ticks in one place, queued through the
// console's tone queue with the kind the tone device needs.
#include "sounds/sounds.h"

#include "shell/console.h"

namespace toetsrap {

namespace {

constexpr double kErrorToneHz = 200;
constexpr double kErrorToneTicks = 2;
constexpr double kWrongKeyTicks = 1;  // at kErrorToneHz
constexpr double kClickHz = 1000;
// About 5.5 ms, as a tick lasts about 55 ms.
constexpr double kClickTicks = 0.1;

struct FanfareNote {
  double frequencyHz;
  double ticks;
};
// Together 23 ticks, about 1.26 s.
constexpr FanfareNote kFanfare[] = {{100, 5}, {200, 3}, {300, 3}, {400, 3},
                                    {500, 3}, {600, 3}, {700, 3}};

}  // namespace

void playErrorTone(Shell& p) { playTone(p, kErrorToneHz, kErrorToneTicks, ToneKind::refusedKey); }

void playWrongKeyTone(Shell& p) { playTone(p, kErrorToneHz, kWrongKeyTicks, ToneKind::wrongKey); }

void playClick(Shell& p) { playTone(p, kClickHz, kClickTicks, ToneKind::click); }

void playFanfare(Shell& p) {
  // Array order is playing order, since tones queue without overlapping.
  for (const FanfareNote& note : kFanfare)
    playTone(p, note.frequencyHz, note.ticks, ToneKind::fanfare);
}

}  // namespace toetsrap
