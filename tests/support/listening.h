// What a listener hears in a recording or a stream of samples: stretches of
// sound between silences, and their pitch.
#pragma once

#include <cstdint>
#include <vector>

namespace toetsrap::testing {

// How late a sound may be heard in a test: later than a listener would
// call it on time, and beyond any hiccup of a scheduler. The figures to the
// millisecond are the benchmark's.
inline constexpr double kHeardLateMsAtMost = 100;
// A null sink renders ahead of the wall clock by its latency, so its monitor
// may hold a sample a little before its time.
inline constexpr double kHeardEarlyMsAtMost = 20;

// Samples [first, end) of one stretch.
struct Heard {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// Stretches of sound, split where at least a millisecond is silent (a
// resampling server leaves near-zero samples there, not zeros).
std::vector<Heard> stretchesIn(const std::vector<std::int16_t>& x, int rateHz);

// From the zero crossings over [from, to); 0 when there are too few.
double pitchOf(const std::vector<std::int16_t>& x, std::int64_t from, std::int64_t to, int rateHz);

}  // namespace toetsrap::testing
