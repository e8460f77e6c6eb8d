// Which queued tones sound when, on virtual time: a table of queues and clock
// readings against what the device does next.
#include "platform/audio/burst_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace toetsrap {
namespace {

using Kind = BurstStep::Kind;

// Pitch and kind are the same for every tone here, so only start and length can change the outcome
// of a case.
ScheduledTone tone(std::int64_t start, std::int64_t length) {
  return ScheduledTone{200, Subticks{start}, Subticks{length}, ToneKind::plain};
}

// A case fills in the one field its kind is checked by, `until` for a wait and `count` for the
// rest, and leaves the other 0.
struct Case {
  const char* name;
  std::vector<ScheduledTone> queue;
  std::int64_t now;
  Kind kind;
  std::int64_t until;  // wait
  std::size_t count;   // play, drop
};

TEST(BurstPlan, TheClockDecidesAndBackToBackTonesSoundAsOne) {
  // The limit counts from the end of the run, not its start: two tones of 32 end at 64, so 64 +
  // late still plays and one subtick more drops both.
  const std::int64_t late = Subticks{kLongestLate}.count();
  const std::vector<Case> cases = {
      {"a tone not yet due waits for its tick", {tone(100, 64)}, 99, Kind::wait, 100, 0},
      {"a tone due now sounds", {tone(100, 64)}, 100, Kind::play, 0, 1},
      {"a late tone still sounds, whole", {tone(100, 64)}, 164, Kind::play, 0, 1},
      {"back to back tones sound in one burst",
       {tone(100, 32), tone(132, 3), tone(135, 10)},
       100,
       Kind::play,
       0,
       3},
      {"a tone after a pause is a burst of its own",
       {tone(100, 32), tone(133, 3)},
       100,
       Kind::play,
       0,
       1},
      {"the click after a wrong key joins it, the next click does not",
       {tone(0, 32), tone(32, 3), tone(576, 3)},
       10,
       Kind::play,
       0,
       2},
      {"a run that ended long ago is dropped whole",
       {tone(0, 32), tone(32, 32), tone(2000, 3)},
       64 + late + 1,
       Kind::drop,
       0,
       2},
      {"one that ended just within the limit still sounds",
       {tone(0, 32), tone(32, 32)},
       64 + late,
       Kind::play,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BurstStep step = nextBurstStep(c.queue, Subticks{c.now});
    EXPECT_EQ(step.kind, c.kind);
    // Only the field that belongs to the expected kind is compared; the other is left unchecked.
    if (c.kind == Kind::wait) {
      EXPECT_EQ(step.until, Subticks{c.until});
    } else {
      EXPECT_EQ(step.count, c.count);
    }
  }
}

TEST(BurstPlan, ARunEndsAtTheFirstGap) {
  EXPECT_EQ(joinedRun({}), 0u);
  EXPECT_EQ(joinedRun(std::vector{tone(5, 1)}), 1u);
  // The tones span 5 to 6, 6 to 8, 9 to 10 and 10 to 11. The gap from 8 to 9 ends the run at two,
  // though the last two touch each other.
  EXPECT_EQ(joinedRun(std::vector{tone(5, 1), tone(6, 2), tone(9, 1), tone(10, 1)}), 2u);
}

}  // namespace
}  // namespace toetsrap
