// The samples of the tones: square waves with softened edges, so that they
// neither crack nor alias, at a moderate level.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shell/machine.h"
#include "shell/program_time.h"

namespace toetsrap {

// Peak level of a tone: a quarter of full scale.
inline constexpr double kToneAmplitude = 8192;

// Samples from program time `from` to `to`, rounded to the nearest sample.
std::int64_t samplesBetween(Subticks from, Subticks to, int rateHz);

// Appends tones that follow each other back to back. Each length is counted
// from the run's start, so that no rounding gathers over a long run; a tone
// too high for the rate keeps its time but stays silent.
void appendRun(std::vector<std::int16_t>& out, std::span<const ScheduledTone> run, int rateHz);

// Appends the fade of a tone cut at `level`: down to silence over a tone's
// edge, ending on a zero.
void appendFadeOut(std::vector<std::int16_t>& out, std::int16_t level, int rateHz);

}  // namespace toetsrap
