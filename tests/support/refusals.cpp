/*
 * Compares the number of recorded tones with the wanted count first, then checks each tone in
 * order and stops at the first that is not the refusal, so that a failure names one tone by its
 * zero-based index.
 */
#include "support/refusals.h"

namespace toetsrap::testing {

::testing::AssertionResult onlyRefusals(const std::vector<ScheduledTone>& tones,
                                        std::size_t count) {
  if (tones.size() != count)
    return ::testing::AssertionFailure() << tones.size() << " tones, not " << count;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const ScheduledTone& tone = tones[i];
    if (tone.frequencyHz != 200 || tone.length != Ticks{2} || tone.kind != ToneKind::refusedKey)
      return ::testing::AssertionFailure()
             << "tone " << i << " is " << tone.frequencyHz << " Hz for " << tone.length.count()
             << " subticks of kind " << static_cast<int>(tone.kind);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace toetsrap::testing
