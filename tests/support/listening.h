// What a listener hears in a recording or a stream of samples: stretches of
// sound between silences, and their pitch.
#pragma once

#include <cstdint>
#include <vector>

namespace toetsrap::testing {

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
