// One typing test: draws and shows the 60 words, then walks the text letter
// by letter against the running clock until the last letter or Esc.
#include "typing/typing_engine.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "shell/console.h"
#include "shell/number_templates.h"
#include "shell/random.h"
#include "sounds/sounds.h"
#include "typing/clock_tick.h"
#include "typing/word_list.h"

namespace toetsrap {

namespace {

constexpr int kWordsPerLine = 12;
constexpr int kLineLength = 72;  // twelve words of five letters, each followed by a space
constexpr double kPauseSeconds = 5;

void drawWords(Shell& p, TypingState& typing) {
  for (int i = 1; i <= static_cast<int>(kTestLines); ++i) {
    std::string& line = typing.testLines[static_cast<std::size_t>(i)];
    line.clear();
    for (int w = 0; w < kWordsPerLine; ++w) {
      const auto k = 1 + static_cast<std::size_t>(
                             std::floor(static_cast<double>(kStoredWords) * nextRandom(p)));
      line += typing.wordList[k];
      line += ' ';
    }
  }
}

void showWords(Shell& p, const TypingState& typing) {
  for (int i = 1; i <= static_cast<int>(kTestLines); ++i) {
    setColors(p, 7, 0);
    moveCursor(p, 4 + i, 5, false);
    putText(p, typing.testLines[static_cast<std::size_t>(i)]);
  }
}

// Writes with the clock held: the handler moves the cursor and changes the
// colours, so nothing of the clock may come between these three steps.
void putHeld(Shell& p, int foreground, int background, int row, int column,
             const std::string& text) {
  timerEventHold(p);
  setColors(p, foreground, background);
  moveCursor(p, row, column, false);
  putText(p, text);
  timerEventOn(p);
}

// A wrong key: its own short tone, then the error count goes up (unless it
// would pass 32767) and is shown again.
void countWrongKey(Shell& p, std::int16_t& errorCount) {
  playWrongKeyTone(p);
  if (errorCount == std::numeric_limits<std::int16_t>::max())
    reportFailure(p, kOverflow);
  else
    ++errorCount;
  putHeld(p, 15, 4, 15, 23, formatNumber("####", errorCount));
}

}  // namespace

void runTypingTest(Shell& p, TypingState& typing) {
  drawWords(p, typing);
  showWords(p, typing);

  std::int16_t errorCount = 0;
  typing.correctLetters = 0;
  typing.elapsedSeconds = 0;
  typing.elapsedMinutes = 0;

  armTimerEvent(p, 1, [&p, &typing] { onClockTick(p, typing); });
  timerEventOn(p);

  for (int i = 1; i <= static_cast<int>(kTestLines); ++i) {
    const std::string& line = typing.testLines[static_cast<std::size_t>(i)];
    for (int j = 1; j <= kLineLength; ++j) {
      const std::string expected(1, line[static_cast<std::size_t>(j - 1)]);
      if (expected == " ") {
        putHeld(p, 15, 1, 4 + i, 4 + j, expected);
        continue;
      }
      for (;;) {
        const std::string typedKey = toUpper(waitForKey(p));
        if (typedKey == expected) {
          putHeld(p, 15, 1, 4 + i, 4 + j, typedKey);
          ++typing.correctLetters;
          break;
        }
        if (typedKey == "\x1b") {
          timerEventOff(p);
          p.abandonFlag = 1;
          return;
        }
        countWrongKey(p, errorCount);
      }
    }
  }

  timerEventOff(p);
  typing.testDuration = std::int32_t{60} * typing.elapsedMinutes + typing.elapsedSeconds;
  playFanfare(p);
  waitSeconds(p, kPauseSeconds);
}

}  // namespace toetsrap
