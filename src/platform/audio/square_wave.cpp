// Square-wave samples with short ramps at each edge; kept apart from the
// device so that the shape of a tone is tested sample by sample.
#include "platform/audio/square_wave.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/burst_plan.h"

namespace toetsrap {

namespace {

// Every level change (tone start and end, each edge of the square) is a
// linear ramp of this length.
constexpr double kEdgeSeconds = 0.0001;

// A square wave at phase 0-1 (rising through zero at 0, falling at 0.5) whose
// edges are ramps halfWidth wide on either side; wider than a quarter period
// it becomes a triangle of lower peak, which is what a soft edge does there.
double softSquareLevel(double phase, double halfWidth) {
  const double triangle = phase < 0.25 ? phase : (phase < 0.75 ? 0.5 - phase : phase - 1.0);
  return std::clamp(triangle / halfWidth, -1.0, 1.0);
}

void appendTone(std::vector<std::int16_t>& out, double hz, std::int64_t count, int rateHz) {
  const std::size_t first = out.size();
  out.resize(first + static_cast<std::size_t>(count), 0);
  if (hz * 2 >= rateHz) return;
  const double edgeSamples = kEdgeSeconds * rateHz;
  const double halfWidth = kEdgeSeconds * hz / 2;
  for (std::int64_t n = 0; n < count; ++n) {
    const double cycles = static_cast<double>(n) * hz / rateHz;
    const double level = softSquareLevel(cycles - std::floor(cycles), halfWidth);
    const double fade = std::min(static_cast<double>(n), static_cast<double>(count - 1 - n));
    const double envelope = std::clamp(fade / edgeSamples, 0.0, 1.0);
    out[first + static_cast<std::size_t>(n)] =
        static_cast<std::int16_t>(std::lround(kToneAmplitude * envelope * level));
  }
}

}  // namespace

std::int64_t samplesBetween(Subticks from, Subticks to, int rateHz) {
  const std::chrono::duration<double> span = to - from;
  return std::llround(span.count() * rateHz);
}

void appendRun(std::vector<std::int16_t>& out, std::span<const ScheduledTone> run, int rateHz) {
  if (run.empty()) return;
  const Subticks origin = startOf(run.front());
  for (const ScheduledTone& tone : run) {
    const std::int64_t count =
        samplesBetween(origin, endOf(tone), rateHz) - samplesBetween(origin, startOf(tone), rateHz);
    appendTone(out, tone.frequencyHz, count, rateHz);
  }
}

void appendFadeOut(std::vector<std::int16_t>& out, std::int16_t level, int rateHz) {
  const auto steps = std::max<long>(1, std::lround(kEdgeSeconds * rateHz));
  for (long n = 1; n <= steps; ++n) {
    out.push_back(static_cast<std::int16_t>(std::lround(
        static_cast<double>(level) * static_cast<double>(steps - n) / static_cast<double>(steps))));
  }
}

}  // namespace toetsrap
