// The tones' samples: lengths to the sample, pitch, level and soft edges.
#include "platform/audio/square_wave.h"

#include "support/listening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace toetsrap {
namespace {

using testing::pitchOf;

constexpr int kRate = 48000;

ScheduledTone tone(double hz, std::int64_t start, std::int64_t length) {
  return ScheduledTone{hz, Subticks{start}, Subticks{length}, ToneKind::plain};
}

TEST(SquareWave, LengthsAreCountedToTheNearestSample) {
  struct Case {
    std::int64_t subticks;
    std::int64_t samples;
  } const cases[] = {
      {64, 5273},  // the refusal: 109.86 ms
      {32, 2636},  // the wrong key: 54.93 ms
      {3, 247},    // the click: 5.15 ms
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(samplesBetween(Subticks{0}, Subticks{c.subticks}, kRate), c.samples) << c.subticks;
  }
}

TEST(SquareWave, BackToBackTonesKeepTheirPitchAndAddUpExactly) {
  // The fanfare's shape: seven rising notes of 1.5 ticks, which no sample
  // count divides evenly.
  std::vector<ScheduledTone> run;
  for (int i = 0; i < 7; ++i) run.push_back(tone(100.0 * (i + 1), 48 * i + 7, 48));
  std::vector<std::int16_t> x;
  appendRun(x, run, kRate);
  ASSERT_EQ(static_cast<std::int64_t>(x.size()),
            samplesBetween(Subticks{7}, Subticks{7 + 7 * 48}, kRate));
  std::size_t from = 0;
  for (const ScheduledTone& t : run) {
    const std::size_t to =
        static_cast<std::size_t>(samplesBetween(run.front().start, t.start + t.length, kRate));
    SCOPED_TRACE(t.frequencyHz);
    EXPECT_NEAR(pitchOf(x, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to), kRate),
                t.frequencyHz, t.frequencyHz * 0.01);
    // Each tone fades in from silence and back out to it.
    EXPECT_EQ(x[from], 0);
    EXPECT_EQ(x[to - 1], 0);
    from = to;
  }
  int peak = 0, steepest = 0;
  for (std::size_t n = 0; n + 1 < x.size(); ++n) {
    peak = std::max(peak, std::abs(static_cast<int>(x[n])));
    steepest = std::max(steepest, std::abs(x[n + 1] - x[n]));
  }
  EXPECT_EQ(peak, static_cast<int>(kToneAmplitude));
  // A hard edge would jump the whole swing, twice the peak, in one sample.
  EXPECT_LT(steepest, 0.7 * peak) << "an edge that cracks";
}

TEST(SquareWave, APitchTheRateCannotDrawKeepsItsTimeInSilence) {
  std::vector<std::int16_t> x;
  appendRun(x, std::vector{tone(30000, 0, 32), tone(200, 32, 32)}, kRate);
  ASSERT_EQ(x.size(), 5273u);
  EXPECT_TRUE(std::all_of(x.begin(), x.begin() + 2636, [](std::int16_t s) { return s == 0; }));
  EXPECT_NEAR(pitchOf(x, 2636, 5273, kRate), 200, 2);
}

}  // namespace
}  // namespace toetsrap
