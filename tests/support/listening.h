// What a listener hears in a recording or a stream of samples: stretches of
// sound between silences, and their pitch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/sanitizers.h"

namespace toetsrap::testing {

// Whether this build judges what a listener hears. A sanitizer slows the
// tone thread many times over, so that a tone comes late or split where the
// program is right: its builds play the same sounds for what the sanitizer
// finds (races, memory errors) and judge only what does not depend on the
// thread's pace; the wholeness and timing of every sound are the release
// build's to judge.
#if defined(TOETSRAP_ADDRESS_SANITIZER) || defined(TOETSRAP_THREAD_SANITIZER)
inline constexpr bool kJudgesSoundTiming = false;
#else
inline constexpr bool kJudgesSoundTiming = true;
#endif

// How late a sound may be heard in a test: later than a listener would
// call it on time, and beyond any hiccup of a scheduler. The figures to the
// millisecond are the benchmark's.
inline constexpr double kHeardLateMsAtMost = 100;
// A null sink renders ahead of the wall clock by its latency, so its monitor
// may hold a sample a little before its time.
inline constexpr double kHeardEarlyMsAtMost = 20;

// How far a tone's length may be off and still be heard whole: a
// millisecond, or 4 % of a long tone, whose fresh stream a server may start
// a few milliseconds short. The figure to the sample is the benchmark's.
inline double wholeToMs(double wantedMs) { return std::max(1.0, 0.04 * wantedMs); }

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
