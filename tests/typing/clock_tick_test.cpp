// The one-second handler on a freshly drawn test screen: clock fields, the
// average, the click, and the stop of the display at 1000 minutes.
#include "typing/clock_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "support/screen_text.h"
#include "typing/typing_screen.h"

namespace toetsrap {
namespace {

using testing::bytesAt;
using testing::colorsAt;

// Googletest builds a new fixture for each TEST_F, so no tone or failure count passes from one
// test to the next. vm must stay declared before p, which is constructed from it.
struct TypingClockTick : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  TypingState typing;

  void SetUp() override { drawTestScreen(p); }
  const Screen& screen() const { return p.console.screen; }
  // Counts the tones that match the click in both pitch and length; the test also compares the
  // number of recorded tones, so an extra tone of another kind shows up.
  int clicks() const {
    int n = 0;
    for (const ScheduledTone& t : vm.recordedTones())
      if (t.frequencyHz == 1000 && t.length == Subticks{3}) ++n;
    return n;
  }
};

TEST_F(TypingClockTick, ShowsClockAndAverageAfterEachSecond) {
  // The expected average is letters * 60 / elapsed seconds, rounded down, after the last tick: 3
  // letters give 180 / 9 = 20 at 0:09 and 180 / 10 = 18 at 0:10.
  const struct {
    std::int16_t minutes, seconds, letters;
    int ticks;
    std::int16_t minutesAfter, secondsAfter;
    const char *shownMinutes, *shownSeconds, *shownAverage;
    int clicks;
  } cases[] = {
      {0, 0, 0, 1, 0, 1, "  0", "01", "   0", 1},
      {0, 8, 3, 1, 0, 9, "  0", "09", "  20", 1},
      {0, 9, 3, 1, 0, 10, "  0", "10", "  18", 1},
      {0, 59, 120, 1, 1, 0, "  1", "00", " 120", 1},
      {1, 0, 120, 1, 1, 1, "  1", "01", " 118", 1},
      // Exact where floating point gives 59.
      {0, 22, 23, 1, 0, 23, "  0", "23", "  60", 1},
      {9, 58, 300, 3, 10, 1, " 10", "01", "  29", 3},
      {0, 0, 0, 125, 2, 5, "  2", "05", "   0", 125},
      // From 1000 minutes the clock shows 999:59 and the click stops; the
      // count and the average go on.
      {999, 58, 20000, 2, 1000, 0, "999", "59", "  20", 1},
      {999, 58, 20000, 62, 1001, 0, "999", "59", "  19", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minutes << ":" << c.seconds << " + " << c.ticks);
    // The cases share one machine, so the tones are cleared here too; otherwise the click count
    // would include those of earlier cases.
    drawTestScreen(p);
    vm.clearRecordedTones();
    typing.elapsedMinutes = c.minutes;
    typing.elapsedSeconds = c.seconds;
    typing.correctLetters = c.letters;
    // Calls the handler directly, so a tick here is one clock second, not a tick of virtual time.
    for (int t = 0; t < c.ticks; ++t) onClockTick(p, typing);

    EXPECT_EQ(typing.elapsedMinutes, c.minutesAfter);
    EXPECT_EQ(typing.elapsedSeconds, c.secondsAfter);
    EXPECT_EQ(bytesAt(screen(), 15, 60, 3), c.shownMinutes);
    EXPECT_EQ(bytesAt(screen(), 15, 63, 1), ".");
    EXPECT_EQ(bytesAt(screen(), 15, 64, 2), c.shownSeconds);
    EXPECT_EQ(bytesAt(screen(), 20, 57, 4), c.shownAverage);
    EXPECT_EQ(clicks(), c.clicks);
    EXPECT_EQ(vm.recordedTones().size(), static_cast<std::size_t>(c.clicks));
    for (int column = 60; column <= 65; ++column)
      EXPECT_EQ(colorsAt(screen(), 15, column), "15 on 4") << "column " << column;
    for (int column = 57; column <= 60; ++column)
      EXPECT_EQ(colorsAt(screen(), 20, column), "15 on 2") << "column " << column;
    // What the handler leaves behind for the next writer.
    EXPECT_EQ(p.console.attr, 0x2F);
    EXPECT_EQ(cursorRow(p), 21);
    EXPECT_EQ(cursorColumn(p), 1);
    EXPECT_FALSE(screen().cursorVisible);
  }
  EXPECT_EQ(p.failuresReported, 0u);
}

// One second past 32767:59 would need minute 32768, which std::int16_t cannot hold: the minutes
// stay, the seconds still go to 0 and one failure is reported.
TEST_F(TypingClockTick, MinutesStopAtTheLargest16BitCountWithAnOverflowFailure) {
  typing.elapsedMinutes = 32767;
  typing.elapsedSeconds = 59;
  typing.correctLetters = 300;
  onClockTick(p, typing);
  EXPECT_EQ(p.failuresReported, 1u);
  EXPECT_EQ(p.lastFailure, kOverflow);
  EXPECT_EQ(typing.elapsedMinutes, 32767);
  EXPECT_EQ(typing.elapsedSeconds, 0);
  // 300 * 60 / (32767 * 60) is 18000 / 1966020, below 1, so 0 is shown.
  EXPECT_EQ(bytesAt(screen(), 20, 57, 4), "   0");
}

}  // namespace
}  // namespace toetsrap
