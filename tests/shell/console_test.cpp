// The console's semantics on the virtual machine; they hold for the terminal
// machine too, which shares them.
#include "shell/console.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

using testing::bytesAt;

// Each test gets a new machine and shell, so its clock starts at tick 0 with no tones recorded.
// The machine is declared before the shell because the shell is built from a reference to it, and
// members are constructed in order and destroyed in reverse.
struct ConsoleTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};

  const Screen& screen() const { return p.console.screen; }
};

// Seven characters from column 75 would end in column 81, one too many, so the text moves as a
// whole instead of being split: columns 75 to 80 of row 3 stay blank.
TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnTheNextRow) {
  moveCursor(p, 3, 75, false);
  putText(p, "ABCDEFG");
  EXPECT_EQ(bytesAt(screen(), 3, 75, 6), "      ");
  EXPECT_EQ(bytesAt(screen(), 4, 1, 7), "ABCDEFG");
  EXPECT_EQ(cursorRow(p), 4);
  EXPECT_EQ(cursorColumn(p), 8);
}

// Four characters from column 77 end exactly in column 80, so they fit. The cursor then wraps at
// once, without waiting for the next character.
TEST_F(ConsoleTest, ACharacterInColumn80SendsTheCursorToTheNextRow) {
  moveCursor(p, 5, 77, false);
  putText(p, "WXYZ");
  EXPECT_EQ(bytesAt(screen(), 5, 77, 4), "WXYZ");
  EXPECT_EQ(cursorRow(p), 6);
  EXPECT_EQ(cursorColumn(p), 1);
  // A text of a whole row from column 1 fills it and moves on.
  moveCursor(p, 20, 1, false);
  putText(p, std::string(80, '='));
  EXPECT_EQ(cursorRow(p), 21);
  EXPECT_EQ(cursorColumn(p), 1);
}

TEST_F(ConsoleTest, MovingDownFromRow24Or25ScrollsRows1To24AndKeepsRow25) {
  for (int row : {24, 25}) {
    // Without this, the pass for row 25 would start on the screen that the pass for row 24 had
    // already scrolled.
    clearScreen(p);
    moveCursor(p, 1, 1, false);
    putText(p, "top");
    moveCursor(p, 2, 1, false);
    putText(p, "second");
    moveCursor(p, 25, 1, false);
    putText(p, "bottom");
    moveCursor(p, row, 1, false);
    endLine(p);
    EXPECT_EQ(bytesAt(screen(), 1, 1, 6), "second") << "from row " << row;
    EXPECT_EQ(bytesAt(screen(), 25, 1, 6), "bottom") << "from row " << row;
    EXPECT_EQ(bytesAt(screen(), 24, 1, 6), "      ") << "from row " << row;
    EXPECT_EQ(cursorRow(p), 24);
    EXPECT_EQ(cursorColumn(p), 1);
  }
}

// One more character would fill column 80 and move the cursor down, which from row 24 scrolls and
// would lose "keep" from row 1.
TEST_F(ConsoleTest, Writing79CellsOfRow24LeavesTheCursorInColumn80WithoutScrolling) {
  moveCursor(p, 1, 1, false);
  putText(p, "keep");
  moveCursor(p, 24, 1, false);
  putText(p, std::string(79, '.'));
  EXPECT_EQ(cursorRow(p), 24);
  EXPECT_EQ(cursorColumn(p), 80);
  EXPECT_EQ(bytesAt(screen(), 1, 1, 4), "keep");
}

TEST_F(ConsoleTest, ColoursClearAndEndLine) {
  setColors(p, 15, 1);
  clearScreen(p);
  // The attribute holds the background in its high four bits and the foreground in its low four: 1
  // * 16 + 15 = 0x1F. The last cell is checked because clearing must reach row 25 as well.
  EXPECT_EQ(screen().at(25, 80).attr, 0x1F);
  EXPECT_EQ(cursorRow(p), 1);
  moveCursor(p, 4, 10, false);
  putText(p, "ab");
  endLine(p);
  EXPECT_EQ(cursorRow(p), 5);
  EXPECT_EQ(cursorColumn(p), 1);
  EXPECT_EQ(bytesAt(screen(), 4, 10, 2), "ab");
  // The text began in column 10, so its second letter is in column 11. Reading a cell must leave
  // the cursor where endLine put it.
  EXPECT_EQ(readScreenChar(p, 4, 11), 'b');
  EXPECT_EQ(cursorRow(p), 5);
  EXPECT_EQ(p.failuresReported, 0u);
}

// The first setColors and the first moveCursor are legal and set the state that the seven refused
// calls must leave alone. The refused move to column 81 also asks for a visible cursor, so a call
// that applied that part before checking its column would show.
TEST_F(ConsoleTest, IllegalArgumentsAreReportedAndHaveNoEffect) {
  setColors(p, 2, 1);
  setColors(p, 16, 0);
  setColors(p, 7, 8);
  moveCursor(p, 3, 3, false);
  moveCursor(p, 26, 1, false);
  moveCursor(p, 1, 81, true);
  playTone(p, 36.9, 1);
  waitSeconds(p, -1);
  setFunctionKeyText(p, 11, "x");
  EXPECT_EQ(p.failuresReported, 7u);
  EXPECT_EQ(p.lastFailure, kIllegalFunctionCall);
  EXPECT_EQ(p.console.attr, 0x12);
  EXPECT_EQ(cursorRow(p), 3);
  EXPECT_FALSE(screen().cursorVisible);
  EXPECT_TRUE(vm.recordedTones().empty());
}

// '{' directly follows 'z' in ASCII and catches a range that is one too long. The bytes above 0x7F
// must pass through unchanged.
TEST_F(ConsoleTest, ToUpperChangesOnlyAToZ) {
  EXPECT_EQ(toUpper("abz AZ{}\x82\x84"), "ABZ AZ{}\x82\x84");
}

TEST_F(ConsoleTest, ReadKeyNeverWaitsAndDeliversKeysInOrder) {
  EXPECT_EQ(readKey(p), "");
  EXPECT_EQ(vm.nowTicks(), 0);
  // The length is given because the first byte is a NUL, at which a plain literal would end. Such
  // a two-byte key comes back from one readKey call as a whole.
  vm.typeKey(std::string("\0S", 2));
  vm.type("a\r");
  EXPECT_EQ(readKey(p), std::string("\0S", 2));
  EXPECT_EQ(readKey(p), "a");
  EXPECT_EQ(readKey(p), "\r");
  EXPECT_EQ(readKey(p), "");
}

TEST_F(ConsoleTest, AFunctionKeyWithATextTypesItsCharacters) {
  const std::string f1("\0;", 2);
  // The text is handed out one character per readKey call, as if typed, so a single key press here
  // takes two reads.
  setFunctionKeyText(p, 1, "GO");
  vm.typeKey(f1);
  EXPECT_EQ(readKey(p), "G");
  EXPECT_EQ(readKey(p), "O");
  setFunctionKeyText(p, 1, "");
  vm.typeKey(f1);
  EXPECT_EQ(readKey(p), f1);
}

TEST_F(ConsoleTest, ReadKeyNeverWaitsAndWaitForKeySleepsUntilAKeyArrives) {
  // The virtual clock moves only when the program waits. A hundred polls therefore leave it at
  // tick 0, while waitForKey takes it straight to tick 500, where the key arrives.
  vm.typeAt(500, "x");
  for (int poll = 1; poll <= 100; ++poll) ASSERT_EQ(readKey(p), "");
  EXPECT_EQ(vm.nowTicks(), 0);
  EXPECT_EQ(waitForKey(p), "x");
  EXPECT_EQ(vm.nowTicks(), 500);
  vm.typeKey("y");  // a waiting key is taken without sleeping
  EXPECT_EQ(waitForKey(p), "y");
  EXPECT_EQ(vm.nowTicks(), 500);
  EXPECT_THROW(waitForKey(p), VirtualIdle);  // nothing will ever be typed
}

// A screen that polled without ever waiting would keep a core busy; the
// virtual machine refuses to spin with it.
TEST_F(ConsoleTest, PollingWithoutWaitingIsCaught) {
  // Polling does not advance the clock, so tick 10 never comes and the loop could end only by the
  // exception.
  vm.typeAt(10, "x");
  EXPECT_THROW(
      {
        while (readKey(p).empty()) {
        }
      },
      VirtualBusyPolling);
}

// Renderers skip rows whose mark did not move, so every change of a row's
// cells must move its mark: text, text wrapping into the next row, scrolling
// and clearing.
TEST_F(ConsoleTest, EveryRowWhoseCellsChangeIsMarked) {
  // The changes are captureless lambdas, which convert to plain function pointers. They take the
  // shell as an argument because each case runs on a machine of its own.
  struct Case {
    const char* what;
    void (*change)(Shell&);
  };
  const Case cases[] = {
      {"text", [](Shell& q) { putTextAt(q, 3, 10, "abc"); }},
      {"text into column 80 and on", [](Shell& q) { putTextAt(q, 5, 79, "xyz"); }},
      {"a text that starts on the next row", [](Shell& q) { putTextAt(q, 6, 75, "abcdefghij"); }},
      {"scrolling",
       [](Shell& q) {
         moveCursor(q, 24, 1, false);
         endLine(q);
       }},
      {"clearing",
       [](Shell& q) {
         setColors(q, 1, 2);
         clearScreen(q);
       }},
  };
  for (const Case& c : cases) {
    VirtualMachine machine;
    Shell q{machine};
    // Rows 1 to 24 get the letters 'B' to 'Y', all different, so that scrolling changes each of
    // them. With equal rows a scroll would change hardly any cells and the test would prove
    // little.
    for (int row = 1; row <= 24; ++row)
      putTextAt(q, row, 1, std::string(1, static_cast<char>('A' + row)));
    // This must be a copy: the change works on the same screen object, and a reference would
    // compare the screen with itself.
    const Screen before = q.console.screen;
    c.change(q);
    const Screen& after = q.console.screen;
    int changedRows = 0;
    for (int row = 1; row <= kRows; ++row) {
      bool differs = false;
      for (int column = 1; column <= kColumns; ++column)
        differs = differs || !(after.at(row, column) == before.at(row, column));
      // Only changed rows are judged. A row that is marked without a change costs a redraw but
      // shows nothing wrong, so the test allows it.
      if (!differs) continue;
      ++changedRows;
      // Rows count from 1 on the screen, but their marks are indexed from 0.
      const auto r = static_cast<std::size_t>(row - 1);
      EXPECT_NE(after.rowGenerations[r], before.rowGenerations[r]) << c.what << ", row " << row;
    }
    // A case that changed no cell would otherwise pass without having checked a single mark.
    EXPECT_GT(changedRows, 0) << c.what;
  }
}

TEST_F(ConsoleTest, TonesQueueBackToBackAndReturnAtOnce) {
  playTone(p, 200, 1);
  playTone(p, 1000, 0.1);
  playTone(p, 440, 2.5);
  EXPECT_EQ(vm.nowTicks(), 0);
  const auto& t = vm.recordedTones();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].start, Subticks{0});
  EXPECT_EQ(t[0].length, Ticks{1});
  EXPECT_EQ(t[1].start, Ticks{1});
  EXPECT_EQ(t[1].length, Subticks{3});  // 0.1 tick sounds 3/32 tick
  // The first two tones take 32 + 3 = 35 subticks, and 2.5 ticks are 2.5 * 32 = 80.
  EXPECT_EQ(t[2].start, Subticks{35});
  EXPECT_EQ(t[2].length, Subticks{80});
  EXPECT_EQ(t[2].frequencyHz, 440);
  playTone(p, 500, 0.001);
  EXPECT_EQ(vm.recordedTones().back().length, Subticks{1});  // at least 1/32 tick
}

TEST_F(ConsoleTest, OnlyACallThatFinds32WaitingWaitsForRoom) {
  for (int i = 0; i < 33; ++i) playTone(p, 300, 1);  // one sounds, 32 wait
  EXPECT_EQ(vm.nowTicks(), 0);
  // The queue is full, so this call sleeps until the first tone ends at tick 1 and the second
  // leaves the waiting row. Its own tone follows 33 tones of one tick each and so starts at tick
  // 33.
  playTone(p, 300, 1);
  EXPECT_EQ(vm.nowSubticks(), Ticks{1});  // until the second tone began
  EXPECT_EQ(vm.recordedTones().back().start, Ticks{33});
}

// The first tone ends at tick 1 and the wait at tick 18. The next tone must start at 18, not at
// the old end of the queue, which is already past.
TEST_F(ConsoleTest, ToneQueueRestartsFromNowWhenIdle) {
  playTone(p, 300, 1);
  waitSeconds(p, 1);
  playTone(p, 300, 1);
  EXPECT_EQ(vm.recordedTones().back().start, Ticks{18});
}

TEST_F(ConsoleTest, WaitSecondsCountsTickChanges) {
  struct Case {
    double seconds;
    std::int64_t ticks;
  };
  // At about 18.2065 ticks a second the count is rounded to the nearest whole tick: 0.1 s is 1.82
  // and gives 2, 5 s is 91.03 and gives 91, 1 s gives 18.
  for (const Case c : {Case{0.1, 2}, Case{5, 91}, Case{1, 18}, Case{0, 0}}) {
    const std::int64_t start = vm.nowTicks();
    waitSeconds(p, c.seconds);
    EXPECT_EQ(vm.nowTicks() - start, c.ticks) << c.seconds;
  }
  // Started part-way through a tick, 0.1 s lasts between one and two ticks.
  vm.typeAt(vm.nowTicks() + 1, "k");
  vm.setTypist(nullptr);
  readKey(p);
  const Subticks before = vm.nowSubticks() + Subticks{16};
  while (vm.nowSubticks() < before) vm.waitUntil(before, false);
  // The wait starts half-way through a tick and ends at the second tick change: 16 + 32 = 48
  // subticks, or one and a half ticks.
  waitSeconds(p, 0.1);
  const Subticks lasted = vm.nowSubticks() - before;
  EXPECT_GT(lasted, Ticks{1});
  EXPECT_LT(lasted, Ticks{2});
}

TEST_F(ConsoleTest, ClockSecondsCountsWholeTicksSinceMidnight) {
  vm.setTicksSinceMidnight(1000);
  EXPECT_DOUBLE_EQ(clockSeconds(p), inSeconds(Ticks{1000}));
  waitSeconds(p, 1);
  EXPECT_DOUBLE_EQ(clockSeconds(p), inSeconds(Ticks{1018}));
  // The time set here counts from the machine's start, not from now. The 18 ticks already waited
  // are added to it, and the sum passes the end of the day by 17.
  vm.setTicksSinceMidnight(kTicksPerDay.count() - 1);
  EXPECT_DOUBLE_EQ(clockSeconds(p), inSeconds(Ticks{17}));  // past midnight
}

// Timer events, recorded with the tick at which each was delivered.
std::vector<std::int64_t> deliveredAt;
// Handlers run inside the waiting call, so the tick read here is the one at which the event was
// delivered.
void recordTick(Shell& p) { deliveredAt.push_back(currentTick(p).count()); }

struct TimerTest : ConsoleTest {
  // The list is global and outlives each fixture, so ticks from an earlier test would otherwise
  // stay in it.
  void SetUp() override {
    ConsoleTest::SetUp();
    deliveredAt.clear();
  }
};

TEST_F(TimerTest, OneSecondFallsDueEvery18Ticks) {
  armTimerEvent(p, 1, [this] { recordTick(p); });
  timerEventOn(p);
  waitSeconds(p, 3);  // 55 ticks
  EXPECT_EQ(deliveredAt, (std::vector<std::int64_t>{18, 36, 54}));
}

// The key at tick 40 ends the wait before the third event, due at 54. Events delivered on the way
// must not end it.
TEST_F(TimerTest, EventsAreDeliveredWhileWaitingForAKey) {
  armTimerEvent(p, 1, [this] { recordTick(p); });
  timerEventOn(p);
  vm.typeAt(40, "x");
  EXPECT_EQ(waitForKey(p), "x");
  EXPECT_EQ(deliveredAt, (std::vector<std::int64_t>{18, 36}));
  EXPECT_EQ(vm.nowTicks(), 40);
}

TEST_F(TimerTest, DueTwiceWhileHeldIsDeliveredOnceRightAfterOn) {
  armTimerEvent(p, 1, [this] { recordTick(p); });
  timerEventHold(p);
  waitSeconds(p, 2.2);  // 40 ticks: due at 18 and 36
  EXPECT_TRUE(deliveredAt.empty());
  timerEventOn(p);
  // No wait lies between turning events on and this check, so timerEventOn itself delivers the
  // remembered event. The two due times have merged into one delivery.
  EXPECT_EQ(deliveredAt, (std::vector<std::int64_t>{40}));
  waitSeconds(p, 1);  // the countdown ran on while held: next due at 54
  EXPECT_EQ(deliveredAt, (std::vector<std::int64_t>{40, 54}));
}

TEST_F(TimerTest, OffForgetsARememberedEventAndStopsTheCountdown) {
  armTimerEvent(p, 1, [this] { recordTick(p); });
  timerEventHold(p);
  waitSeconds(p, 1.1);  // 20 ticks: one remembered, next due at 36
  timerEventOff(p);
  waitSeconds(p, 5);
  timerEventOn(p);
  EXPECT_TRUE(deliveredAt.empty());
  const std::int64_t resumed = vm.nowTicks();
  waitSeconds(p, 1);
  // At tick 20 the countdown had 36 - 20 = 16 ticks left. Turning it off froze that remainder, so
  // the next event comes 16 ticks after it is turned on again, not a full 18.
  EXPECT_EQ(deliveredAt, (std::vector<std::int64_t>{resumed + 16}));
}

int depth = 0;
int maxDepth = 0;
// The wait of 36 ticks spans two periods of 18, so events fall due while depth is 1. A nested call
// would raise maxDepth to 2.
void slowHandler(Shell& p) {
  ++depth;
  maxDepth = std::max(maxDepth, depth);
  waitSeconds(p, 2);  // falls due again inside; must not re-enter
  --depth;
}

TEST_F(TimerTest, TheHandlerIsNeverReentered) {
  armTimerEvent(p, 1, [this] { slowHandler(p); });
  timerEventOn(p);
  waitSeconds(p, 3);
  // The value starts at 0, so 1 also proves that the handler ran.
  EXPECT_EQ(maxDepth, 1);
}

// Even offsets hold a cell's character and odd ones its attribute, here 0x13 for colour 3 on 1.
// Switching the adapter moves the same cells to the other segment, and the segment left behind
// reads 0xFF.
TEST_F(ConsoleTest, DisplayMemoryAnswersOnlyAtTheAdaptersSegment) {
  moveCursor(p, 1, 1, false);
  setColors(p, 3, 1);
  putText(p, "H");
  EXPECT_EQ(readDisplayByte(p, 0xB800, 0), 'H');
  EXPECT_EQ(readDisplayByte(p, 0xB800, 1), 0x13);
  EXPECT_EQ(readDisplayByte(p, 0xB000, 0), 0xFF);
  vm.setMonochrome(true);
  EXPECT_EQ(readDisplayByte(p, 0xB000, 0), 'H');
  EXPECT_EQ(readDisplayByte(p, 0xB800, 0), 0xFF);
}

TEST_F(ConsoleTest, EndProgramUnwindsWithStatusZero) {
  try {
    endProgram(p);
    // Reached only if endProgram returns; it is meant to leave by throwing ProgramEnd.
    FAIL() << "endProgram returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
}

}  // namespace
}  // namespace toetsrap
