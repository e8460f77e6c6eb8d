// Whole typing tests on the virtual machine, typed by a simulated typist that
// reads the words off the screen: durations, the clock and the average as
// shown each second, wrong keys, Esc, very long tests and the tones.
#include "typing/typing_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "shell/random.h"
#include "support/screen_text.h"
#include "typing/typing_screen.h"
#include "typing/word_list.h"

namespace toetsrap {
namespace {

using testing::bytesAt;

constexpr std::uint8_t kTyped = 0x1F;    // 15 on 1
constexpr std::uint8_t kUntyped = 0x07;  // 7 on 0
constexpr std::uint8_t kRedField = 0x4F;
constexpr std::uint8_t kGreenField = 0x2F;
constexpr std::int64_t kTicksPerClockSecond = 18;
constexpr std::int64_t kPauseTicks = 91;

std::string printed(const char* format, long long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct Snapshot {
  std::int64_t tick;
  std::string minutes, seconds, average, errors;
};

// Types the first letter still grey on black in rows 5-9 (the one the test
// expects), at the tick its schedule gives, after any wrong keys it is told to
// press first. Records what the screen showed each time it was asked.
struct ScreenTypist {
  // Tick of letter n (1-300); nullopt: the typist stops typing.
  std::function<std::optional<std::int64_t>(int n)> letterTick;
  // Keys pressed at the same tick just before letter n.
  std::function<std::vector<std::string>(int n, char letter)> wrongKeysBefore;
  bool lowerCase = false;

  std::vector<std::int64_t> typedTicks;
  std::vector<Snapshot> snapshots;

  // Also bounds virtual time, so that a test whose keys go astray fails
  // instead of running on; very long tests raise the bound after this.
  void attach(VirtualMachine& vm) {
    vm.setTypist([this](VirtualMachine& machine) { typeNext(machine); });
    vm.setTimeLimitTicks(100000);
  }

  void typeNext(VirtualMachine& vm) {
    const Screen& s = vm.screen();
    snapshots.push_back({vm.nowTicks(), bytesAt(s, 15, 60, 3), bytesAt(s, 15, 64, 2),
                         bytesAt(s, 20, 57, 4), bytesAt(s, 15, 23, 4)});
    const std::optional<char> letter = nextLetter(s);
    if (!letter) return;
    const int n = static_cast<int>(typedTicks.size()) + 1;
    if (n > 300) {
      ADD_FAILURE() << "a letter is still expected after 300 were typed";
      return;
    }
    const std::optional<std::int64_t> tick = letterTick(n);
    if (!tick) return;
    if (wrongKeysBefore)
      for (const std::string& key : wrongKeysBefore(n, *letter)) vm.typeAt(*tick, key);
    const char key = lowerCase ? static_cast<char>(*letter - 'A' + 'a') : *letter;
    vm.typeAt(*tick, std::string(1, key));
    typedTicks.push_back(*tick);
  }

  static std::optional<char> nextLetter(const Screen& s) {
    const char letter = testing::nextUntypedLetter(s);
    return letter != 0 ? std::optional<char>(letter) : std::nullopt;
  }

  // Letters typed before the given tick; a key due on the same tick as the
  // clock comes after the clock's event.
  long long lettersBefore(std::int64_t tick) const {
    long long n = 0;
    for (const std::int64_t t : typedTicks) n += t < tick ? 1 : 0;
    return n;
  }
};

// Letters at fixed intervals: letter n at first + (n - 1) * interval.
std::function<std::optional<std::int64_t>(int)> everyTicks(std::int64_t first,
                                                           std::int64_t interval) {
  return [=](int n) { return std::optional<std::int64_t>(first + (n - 1) * interval); };
}

// The 60 words as the engine must draw them from this random state.
std::array<std::string, 6> linesDrawnFrom(const Shell& p) {
  VirtualMachine vm;
  Shell q(vm);
  TypingState qTyping;
  loadWordList(qTyping);
  q.randomState = p.randomState;
  std::array<std::string, 6> lines{};
  for (int i = 1; i <= 5; ++i)
    for (int w = 0; w < 12; ++w)
      lines[static_cast<std::size_t>(i)] +=
          qTyping.wordList[1 + static_cast<std::size_t>(std::floor(696 * nextRandom(q)))] + " ";
  return lines;
}

void putCells(Screen& s, int row, int column, const std::string& text, std::uint8_t attr) {
  for (std::size_t k = 0; k < text.size(); ++k)
    s.at(row, column + static_cast<int>(k)) = Cell{static_cast<std::uint8_t>(text[k]), attr};
}

// The final screen: the fresh test screen with every word cell typed and the
// fields as given, each in its own colour.
Screen finishedScreen(const TypingState& typing, const std::string& errors,
                      const std::string& minutes, const std::string& seconds,
                      const std::string& average) {
  VirtualMachine vm;
  Shell q(vm);
  drawTestScreen(q);
  Screen s = q.console.screen;
  for (int i = 1; i <= 5; ++i) putCells(s, 4 + i, 5, typing.testLines[std::size_t(i)], kTyped);
  putCells(s, 15, 23, errors, kRedField);
  putCells(s, 15, 60, minutes, kRedField);
  putCells(s, 15, 64, seconds, kRedField);
  putCells(s, 20, 57, average, kGreenField);
  return s;
}

void expectSameCells(const Screen& actual, const Screen& expected) {
  int mismatches = 0;
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& a = actual.at(row, column);
      const Cell& e = expected.at(row, column);
      if (a == e) continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << "row " << row << " column " << column << ": '" << char(a.ch) << "' attr "
                      << int(a.attr) << ", expected '" << char(e.ch) << "' attr " << int(e.attr);
    }
  EXPECT_EQ(mismatches, 0);
}

// Clock and average as the screen must show them at `tick`, from the typist's
// own record of when it typed.
void expectShownEachSecond(const ScreenTypist& typist) {
  for (const Snapshot& shot : typist.snapshots) {
    SCOPED_TRACE(::testing::Message() << "at tick " << shot.tick);
    const long long seconds = shot.tick / kTicksPerClockSecond;
    const long long letters = typist.lettersBefore(seconds * kTicksPerClockSecond);
    EXPECT_EQ(shot.minutes, printed("%3lld", seconds / 60));
    EXPECT_EQ(shot.seconds, printed("%02lld", seconds % 60));
    EXPECT_EQ(shot.average, printed("%4lld", seconds == 0 ? 0 : letters * 60 / seconds));
  }
}

struct TypingTestRun : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  TypingState typing;
  ScreenTypist typist;

  void SetUp() override {
    loadWordList(typing);
    p.randomState = 0x5EED1234;
    drawTestScreen(p);
    typist.attach(vm);
  }
  const Screen& screen() const { return p.console.screen; }

  // The wrong-key tones: those of 200 Hz before the fanfare's first tone.
  std::vector<ScheduledTone> errorTones() const {
    std::vector<ScheduledTone> out;
    for (const ScheduledTone& t : vm.recordedTones()) {
      if (t.frequencyHz == 100) break;
      if (t.frequencyHz == 200) out.push_back(t);
    }
    return out;
  }
  std::vector<ScheduledTone> tonesOf(double frequencyHz) const {
    std::vector<ScheduledTone> out;
    for (const ScheduledTone& t : vm.recordedTones())
      if (t.frequencyHz == frequencyHz) out.push_back(t);
    return out;
  }
};

TEST_F(TypingTestRun, DrawsSixtyWordsAndShowsThemGreyOnBlack) {
  const std::array<std::string, 6> expected = linesDrawnFrom(p);
  typist.letterTick = [](int) { return std::nullopt; };
  vm.typeAt(3, "\x1b");
  runTypingTest(p, typing);

  EXPECT_EQ(typing.testLines, expected);
  // Nothing typed: the screen as the words were shown.
  VirtualMachine vmFresh;
  Shell fresh(vmFresh);
  TypingState freshTyping;
  drawTestScreen(fresh);
  Screen shown = fresh.console.screen;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(typing.testLines[std::size_t(i)].size(), 72u);
    EXPECT_EQ(typing.testLines[std::size_t(i)].back(), ' ');
    putCells(shown, 4 + i, 5, expected[std::size_t(i)], kUntyped);
  }
  EXPECT_TRUE(typing.testLines[0].empty());
  expectSameCells(screen(), shown);
}

TEST_F(TypingTestRun, CompletedTestsTakeTheirExactDurationAndShowTheAverageEachSecond) {
  const struct {
    const char* name;
    std::int64_t firstTick, intervalTicks;
    bool lowerCase;
    std::int32_t duration;
    const char *minutes, *seconds, *average;
  } cases[] = {
      {"fast", 1, 1, false, 16, "  0", "16", "1076"},
      {"two letters a second", 9, 9, false, 150, "  2", "30", " 119"},
      // The last letter falls due with the clock's 300th second.
      {"one a second", 18, 18, false, 300, "  5", "00", "  59"},
      {"slow", 13, 13, false, 216, "  3", "36", "  83"},
      {"lower case", 5, 5, true, 83, "  1", "23", " 215"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualMachine machine;
    Shell run(machine);
    TypingState runTyping;
    loadWordList(runTyping);
    run.randomState = 0xC0FFEE;
    runTyping.testDuration = -1;
    drawTestScreen(run);
    ScreenTypist t;
    t.letterTick = everyTicks(c.firstTick, c.intervalTicks);
    t.lowerCase = c.lowerCase;
    t.attach(machine);
    runTypingTest(run, runTyping);

    EXPECT_EQ(runTyping.testDuration, c.duration);
    EXPECT_EQ(run.abandonFlag, 0);
    EXPECT_EQ(runTyping.correctLetters, 300);
    ASSERT_EQ(t.typedTicks.size(), 300u);
    expectShownEachSecond(t);
    // Shown in upper case whatever was typed; the error field keeps its 0.
    expectSameCells(run.console.screen,
                    finishedScreen(runTyping, "   0", c.minutes, c.seconds, c.average));
    // The five-second pause after the last letter.
    EXPECT_EQ(machine.nowTicks(), t.typedTicks.back() + kPauseTicks);
    EXPECT_EQ(run.console.timerState, TimerState::Off);
  }
}

// Clicks each second, then the fanfare from the last letter on, back to back;
// nothing of the clock during the pause.
// The clock's seconds follow one another 18 ticks apart (0.989 s), from the
// moment the test starts, with nothing typed in between.
TEST_F(TypingTestRun, TheClockAdvancesOncePer18Ticks) {
  std::vector<std::pair<std::int64_t, std::string>> changes;  // tick, minutes and seconds shown
  vm.setTypist([&changes](VirtualMachine& machine) {
    const std::string shown =
        bytesAt(machine.screen(), 15, 60, 3) + ":" + bytesAt(machine.screen(), 15, 64, 2);
    if (changes.empty() || changes.back().second != shown)
      changes.emplace_back(machine.nowTicks(), shown);
    if (machine.nowTicks() >= 11 * kTicksPerClockSecond) machine.typeAt(machine.nowTicks(), "\x1b");
  });
  runTypingTest(p, typing);
  ASSERT_EQ(changes.size(), 12u);
  for (std::size_t k = 1; k < changes.size(); ++k) {
    EXPECT_EQ(changes[k].first, static_cast<std::int64_t>(k) * kTicksPerClockSecond) << k;
    EXPECT_EQ(changes[k].second, printed("  0:%02lld", static_cast<long long>(k))) << k;
  }
}

TEST_F(TypingTestRun, ClicksEachSecondThenTheFanfare) {
  typist.letterTick = everyTicks(4, 4);
  runTypingTest(p, typing);
  const Ticks end{typist.typedTicks.back()};
  ASSERT_EQ(typing.testDuration, 66);

  std::vector<ScheduledTone> expected;
  for (std::int64_t s = 1; s <= 66; ++s)
    expected.push_back({1000, Ticks{s * kTicksPerClockSecond}, Subticks{3}});
  Subticks start = end;
  for (const auto& [hz, ticks] :
       {std::pair{100, 5}, {200, 3}, {300, 3}, {400, 3}, {500, 3}, {600, 3}, {700, 3}}) {
    expected.push_back({double(hz), start, Ticks{ticks}});
    start += Ticks{ticks};
  }
  const std::vector<ScheduledTone>& tones = vm.recordedTones();
  ASSERT_EQ(tones.size(), expected.size());
  for (std::size_t k = 0; k < tones.size(); ++k) {
    EXPECT_EQ(tones[k].frequencyHz, expected[k].frequencyHz) << "tone " << k;
    EXPECT_EQ(tones[k].start, expected[k].start) << "tone " << k;
    EXPECT_EQ(tones[k].length, expected[k].length) << "tone " << k;
  }
}

TEST_F(TypingTestRun, TheExampleAverage118After61SecondsWith120Letters) {
  // 120 letters within the first minute, then the typist stops.
  typist.letterTick = [](int n) {
    return n <= 120 ? std::optional<std::int64_t>(4 + (n - 1) * 9) : std::nullopt;
  };
  vm.setTimeLimitTicks(61 * kTicksPerClockSecond + 1);
  EXPECT_THROW(runTypingTest(p, typing), VirtualTimeLimit);
  EXPECT_EQ(typing.correctLetters, 120);
  EXPECT_EQ(bytesAt(screen(), 15, 60, 6), "  1.01");
  EXPECT_EQ(bytesAt(screen(), 20, 57, 4), " 118");
}

TEST_F(TypingTestRun, EveryKindOfWrongKeyCountsWithItsOwnToneAndTheLetterStaysExpected) {
  using std::string_literals::operator""s;
  // Blank, Enter, Backspace, Tab, a digit, e acute, F1, F10, then the
  // cursor and editing keys.
  const std::vector<std::string> wrongKeys = {" ",    "\r",   "\b",   "\t",   "1",
                                              "\x82", "\0;"s, "\0D"s, "\0K"s, "\0M"s,
                                              "\0H"s, "\0G"s, "\0O"s, "\0S"s, "\0R"s};
  const int kinds = static_cast<int>(wrongKeys.size());
  // One wrong key before each of the first letters, then another letter
  // (in both cases) than the one expected.
  typist.letterTick = everyTicks(2, 2);
  typist.wrongKeysBefore = [&](int n, char letter) -> std::vector<std::string> {
    const char other = letter == 'Q' ? 'X' : 'Q';
    if (n <= kinds) return {wrongKeys[std::size_t(n - 1)]};
    if (n == kinds + 1) return {std::string(1, other), std::string(1, char(other + 32))};
    return {};
  };
  runTypingTest(p, typing);

  const int errors = kinds + 2;
  EXPECT_EQ(typing.correctLetters, 300);
  EXPECT_EQ(p.abandonFlag, 0);
  // The count as shown before each letter: one more after each wrong key.
  for (const Snapshot& shot : typist.snapshots) {
    const long long lettersTyped = shot.tick / 2;  // letter n comes at tick 2n
    EXPECT_EQ(shot.errors, printed("%4lld", lettersTyped <= kinds ? lettersTyped : errors))
        << "at tick " << shot.tick;
  }
  const std::vector<ScheduledTone> wrongKeyTones = errorTones();
  ASSERT_EQ(wrongKeyTones.size(), std::size_t(errors));
  for (const ScheduledTone& t : wrongKeyTones) EXPECT_EQ(t.length, Ticks{1});
  EXPECT_EQ(wrongKeyTones.front().start, Ticks{2});
  const std::int32_t seconds = typing.testDuration;
  expectSameCells(
      screen(), finishedScreen(typing, printed("%4lld", errors), "  0", printed("%02lld", seconds),
                               bytesAt(screen(), 20, 57, 4)));
  EXPECT_EQ(p.failuresReported, 0u);
}

// A wrong key just before the click: the click waits for the tone to end.
TEST_F(TypingTestRun, AClickAfterAWrongKeyComesAfterItsTone) {
  // Two spaces and the first letter at tick 17, Esc at tick 20.
  typist.letterTick = [](int n) { return std::optional<std::int64_t>(n == 1 ? 17 : 20); };
  typist.wrongKeysBefore = [](int n, char) {
    return n == 1 ? std::vector<std::string>{" ", " "} : std::vector<std::string>{"\x1b"};
  };
  runTypingTest(p, typing);
  ASSERT_EQ(p.abandonFlag, 1);
  const std::vector<ScheduledTone>& tones = vm.recordedTones();
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0].frequencyHz, 200);
  EXPECT_EQ(tones[0].start, Ticks{17});
  EXPECT_EQ(tones[1].frequencyHz, 200);
  EXPECT_EQ(tones[1].start, Ticks{18});
  EXPECT_EQ(tones[2].frequencyHz, 1000);
  EXPECT_EQ(tones[2].start, Ticks{19});
  EXPECT_EQ(tones[2].length, Subticks{3});
}

// Keys waiting before the words appear are typing; what comes after the last
// letter, Esc included, waits for the next screen.
TEST_F(TypingTestRun, TypedAheadKeysCountAndKeysAfterTheLastLetterWait) {
  const std::array<std::string, 6> lines = linesDrawnFrom(p);
  for (int i = 1; i <= 5; ++i)
    for (const char ch : lines[std::size_t(i)])
      if (ch != ' ') vm.typeKey(std::string(1, ch));
  vm.type("\x1bZ");
  runTypingTest(p, typing);

  EXPECT_EQ(p.abandonFlag, 0);
  EXPECT_EQ(typing.testDuration, 0);
  EXPECT_EQ(typing.correctLetters, 300);
  EXPECT_EQ(vm.nowTicks(), kPauseTicks);
  EXPECT_TRUE(tonesOf(1000).empty());
  EXPECT_EQ(tonesOf(100).size(), 1u);
  EXPECT_TRUE(typist.snapshots.empty());
  expectSameCells(screen(), finishedScreen(typing, "   0", "  0", "00", "   0"));
  EXPECT_EQ(readKey(p), "\x1b");
  EXPECT_EQ(readKey(p), "Z");
}

TEST_F(TypingTestRun, EscLeavesAtOnceWithTheClockOffAndTheLastDurationKept) {
  const struct {
    const char* name;
    int lettersBefore;
    bool afterWrongKey;
  } cases[] = {{"first key", 0, false},
               {"mid-test", 150, false},
               {"after a wrong key", 37, true},
               {"last letter awaited", 299, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualMachine machine;
    Shell run(machine);
    TypingState runTyping;
    loadWordList(runTyping);
    runTyping.testDuration = 4321;
    drawTestScreen(run);
    ScreenTypist t;
    t.letterTick = everyTicks(3, 3);
    t.wrongKeysBefore = [&](int n, char) -> std::vector<std::string> {
      if (n <= c.lettersBefore) return {};
      if (c.afterWrongKey) return {"\r", "\x1b"};
      return {"\x1b"};
    };
    t.attach(machine);
    runTypingTest(run, runTyping);

    const std::int64_t escTick = 3 * (c.lettersBefore + 1);
    EXPECT_EQ(run.abandonFlag, 1);
    EXPECT_EQ(runTyping.testDuration, 4321);
    EXPECT_EQ(runTyping.correctLetters, c.lettersBefore);
    EXPECT_EQ(machine.nowTicks(), escTick);
    EXPECT_EQ(run.console.timerState, TimerState::Off);
    for (const ScheduledTone& tone : machine.recordedTones())
      EXPECT_TRUE(tone.frequencyHz == 1000 || tone.frequencyHz == 200) << tone.frequencyHz;
    // Time goes on; the clock does not.
    const std::int16_t seconds = runTyping.elapsedSeconds;
    const std::size_t toneCount = machine.recordedTones().size();
    waitSeconds(run, 5);
    EXPECT_EQ(runTyping.elapsedSeconds, seconds);
    EXPECT_EQ(machine.recordedTones().size(), toneCount);
  }
}

// Very long tests: the duration is counted in 32 bits, and from 1000
// minutes on the clock display and the click stand still.
TEST_F(TypingTestRun, LongTestsCountIn32BitsAndTheDisplayStopsAt999Minutes59) {
  const struct {
    std::int64_t lastSecond;
    std::int32_t duration;
    const char *minutes, *seconds;
    std::size_t clicks;
  } cases[] = {{600 * 60, 36000, "600", "00", 36000}, {1000 * 60 + 30, 60030, "999", "59", 59999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    VirtualMachine machine;
    Shell run(machine);
    TypingState runTyping;
    loadWordList(runTyping);
    drawTestScreen(run);
    ScreenTypist t;
    // 299 letters at once, the last one late.
    t.letterTick = [&](int n) {
      return std::optional<std::int64_t>(n < 300 ? n : c.lastSecond * kTicksPerClockSecond + 5);
    };
    t.attach(machine);
    machine.setTimeLimitTicks((c.lastSecond + 10) * kTicksPerClockSecond);
    runTypingTest(run, runTyping);

    EXPECT_EQ(runTyping.testDuration, c.duration);
    EXPECT_EQ(bytesAt(run.console.screen, 15, 60, 6), std::string(c.minutes) + "." + c.seconds);
    std::size_t clicks = 0;
    for (const ScheduledTone& tone : machine.recordedTones()) clicks += tone.frequencyHz == 1000;
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(bytesAt(run.console.screen, 20, 57, 4), "   0");
  }
}

TEST_F(TypingTestRun, ErrorCountStopsAt32767WithAnOverflowFailure) {
  typist.letterTick = everyTicks(1, 1);
  typist.wrongKeysBefore = [](int n, char) {
    return n == 1 ? std::vector<std::string>(32768, "\r") : std::vector<std::string>{};
  };
  runTypingTest(p, typing);
  EXPECT_EQ(p.failuresReported, 1u);
  EXPECT_EQ(p.lastFailure, kOverflow);
  EXPECT_EQ(errorTones().size(), 32768u);
  EXPECT_EQ(bytesAt(screen(), 15, 23, 7), "%32767 ");
  EXPECT_EQ(typing.correctLetters, 300);
}

// A machine whose clock moves on a little at every reading, as a real one
// does while the program works: clock events then fall due in the middle of
// the engine's writes, between hold and release.
class CreepingClock final : public Machine {
 public:
  CreepingClock(VirtualMachine& vm, Subticks creep) : vm_(vm), creep_(creep) {}
  Subticks nowSubticks() override {
    vm_.waitUntil(vm_.nowSubticks() + creep_, false);
    return vm_.nowSubticks();
  }
  Ticks ticksSinceMidnightAtOrigin() override { return vm_.ticksSinceMidnightAtOrigin(); }
  std::string takeKey() override { return vm_.takeKey(); }
  void waitUntil(Subticks deadline, bool wakeOnKey) override { vm_.waitUntil(deadline, wakeOnKey); }
  void present(const Screen& screen) override { vm_.present(screen); }
  ToneDevice& tones() override { return vm_.tones(); }
  bool monochrome() override { return vm_.monochrome(); }

 private:
  VirtualMachine& vm_;
  Subticks creep_;
};

TEST_F(TypingTestRun, ALongFastTestLeavesEveryCellInItsOwnColour) {
  CreepingClock clock(vm, Subticks{5});
  Shell run(clock);
  TypingState runTyping;
  loadWordList(runTyping);
  run.randomState = 77;
  drawTestScreen(run);
  typist.letterTick = everyTicks(1, 1);
  // Two wrong keys before every third letter keep the error field busy too.
  typist.wrongKeysBefore = [](int n, char) {
    return n % 3 == 0 ? std::vector<std::string>{"\b", std::string("\0K", 2)}
                      : std::vector<std::string>{};
  };
  runTypingTest(run, runTyping);

  ASSERT_EQ(runTyping.correctLetters, 300);
  ASSERT_GE(runTyping.testDuration, 16);  // the clock ran through many writes
  const std::int32_t d = runTyping.testDuration;
  expectSameCells(run.console.screen, finishedScreen(runTyping, " 200", printed("%3lld", d / 60),
                                                     printed("%02lld", d % 60),
                                                     bytesAt(run.console.screen, 20, 57, 4)));
  EXPECT_EQ(run.console.screen.at(20, 57).attr, kGreenField);
}

}  // namespace
}  // namespace toetsrap
