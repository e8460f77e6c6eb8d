// The program's sounds as the tone queue receives them: pitch, length in 1/32
// tick, back-to-back placement and the kind that lets a device choose by purpose.
#include "sounds/sounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/virtual/virtual_machine.h"

namespace toetsrap {
namespace {

// What one recorded tone must match. Its start is left out because the test derives it from the
// lengths before it.
struct Expected {
  double frequencyHz;
  Subticks length;
  ToneKind kind;
};

TEST(Sounds, EachSoundQueuesItsTonesBackToBackAndReturnsAtOnce) {
  const struct {
    const char* name;
    std::function<void(Shell&)> play;
    std::vector<Expected> tones;
  } cases[] = {
      {"error tone", playErrorTone, {{200, Ticks{2}, ToneKind::refusedKey}}},
      {"wrong key", playWrongKeyTone, {{200, Ticks{1}, ToneKind::wrongKey}}},
      {"click", playClick, {{1000, Subticks{3}, ToneKind::click}}},
      {"fanfare",
       playFanfare,
       {{100, Ticks{5}, ToneKind::fanfare},
        {200, Ticks{3}, ToneKind::fanfare},
        {300, Ticks{3}, ToneKind::fanfare},
        {400, Ticks{3}, ToneKind::fanfare},
        {500, Ticks{3}, ToneKind::fanfare},
        {600, Ticks{3}, ToneKind::fanfare},
        {700, Ticks{3}, ToneKind::fanfare}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each sound lets its first tone start at 0, with no tones of the previous
    // case in the record.
    VirtualMachine vm;
    Shell p(vm);
    c.play(p);
    EXPECT_EQ(vm.nowTicks(), 0);
    EXPECT_EQ(p.failuresReported, 0u);
    const std::vector<ScheduledTone>& played = vm.recordedTones();
    // This stops the test when the counts differ, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(played.size(), c.tones.size());
    // The expected start is the sum of the lengths so far, so both a gap and an overlap fail. The
    // fanfare's tones start at ticks 0, 5, 8, 11, 14, 17 and 20.
    Subticks start{};
    for (std::size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i].frequencyHz, c.tones[i].frequencyHz) << i;
      EXPECT_EQ(played[i].length, c.tones[i].length) << i;
      EXPECT_EQ(played[i].kind, c.tones[i].kind) << i;
      EXPECT_EQ(played[i].start, start) << i;
      start += played[i].length;
    }
  }
}

}  // namespace
}  // namespace toetsrap
