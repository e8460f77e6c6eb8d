/*
 * Scans 16-bit samples once from front to back, by loudness to find stretches of sound and by sign
 * changes to measure pitch.
 */
#include "listening.h"

#include <cstdlib>

namespace toetsrap::testing {

std::vector<Heard> stretchesIn(const std::vector<std::int16_t>& x, int rateHz) {
  constexpr int kQuiet = 100;
  const std::int64_t gap = rateHz / 1000;
  std::vector<Heard> heard;
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(x.size()); ++n) {
    if (std::abs(x[static_cast<std::size_t>(n)]) <= kQuiet) continue;
    // Quiet samples are skipped, so a pause shorter than the gap, 44 samples at 44100 Hz, stays
    // inside its stretch.
    if (heard.empty() || n - heard.back().end >= gap) heard.push_back({n, n + 1});
    heard.back().end = n + 1;
  }
  return heard;
}

double pitchOf(const std::vector<std::int16_t>& x, std::int64_t from, std::int64_t to, int rateHz) {
  // Between nonzero samples of opposite sign: a fade to zero is no crossing.
  std::vector<double> crossings;
  std::int64_t previous = -1;
  for (std::int64_t n = from; n < to; ++n) {
    const double b = x[static_cast<std::size_t>(n)];
    if (b == 0) continue;
    if (previous >= 0) {
      const double a = x[static_cast<std::size_t>(previous)];
      if ((a < 0) != (b < 0)) {
        crossings.push_back(static_cast<double>(previous) +
                            a / (a - b) * static_cast<double>(n - previous));
      }
    }
    previous = n;
  }
  if (crossings.size() < 3) return 0;
  // Two crossings make a period, so three span one whole period. Interpolation places each between
  // samples: from 100 to -300 it lies a quarter of the way.
  return static_cast<double>(crossings.size() - 1) / 2 /
         ((crossings.back() - crossings.front()) / rateHz);
}

}  // namespace toetsrap::testing
