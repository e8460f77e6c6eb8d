// The test clock's one-second handler. The handler
// sets its own colours and cursor, which is why the engine holds it around
// its writes.
#include "typing/clock_tick.h"

#include <cstdint>
#include <limits>

#include "shell/console.h"
#include "shell/number_templates.h"
#include "sounds/sounds.h"

namespace toetsrap {

namespace {

// The three-digit minutes field holds up to 999: from then on the clock
// display and its click stand still.
constexpr std::int16_t kShownMinutesLimit = 1000;

// Letters per minute, rounded down. Exact in integers: in floating point
// 23 letters in 23 s came out as 59.
std::int64_t lettersPerMinute(std::int16_t letters, std::int16_t minutes, std::int16_t seconds) {
  const std::int64_t totalSeconds = std::int64_t{60} * minutes + seconds;
  return std::int64_t{60} * letters / totalSeconds;
}

}  // namespace

void onClockTick(Shell& p, TypingState& typing) {
  ++typing.elapsedSeconds;
  if (typing.elapsedSeconds == 60) {
    typing.elapsedSeconds = 0;
    if (typing.elapsedMinutes == std::numeric_limits<std::int16_t>::max())
      reportFailure(p, kOverflow);
    else
      ++typing.elapsedMinutes;
  }
  if (typing.elapsedMinutes < kShownMinutesLimit) {
    playClick(p);
    setColors(p, 15, 4);
    moveCursor(p, 15, 60, false);
    putText(p, formatNumber("###", typing.elapsedMinutes));
    moveCursor(p, 15, 64, false);
    putText(p, formatNumber(typing.elapsedSeconds > 9 ? "##" : "0#", typing.elapsedSeconds));
  }
  setColors(p, 15, 2);
  moveCursor(p, 20, 57, false);
  putText(p, formatNumber("####", static_cast<double>(lettersPerMinute(typing.correctLetters,
                                                                       typing.elapsedMinutes,
                                                                       typing.elapsedSeconds))));
  endLine(p);
}

}  // namespace toetsrap
