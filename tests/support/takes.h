// Sound on a shared machine: a recording that the scheduler spoiled says
// nothing of the player, so such a check is made in takes.
#pragma once

#include <functional>
#include <string>

namespace toetsrap::testing {

// Runs `take` up to `count` times. A take sets `tooBusy` when the machine
// was too busy for it to judge (a thread held up, samples lost), and judges
// all the same: a take that passes passes. Only a take that failed while the
// machine was too busy is made again, and each retake prints a line
// "Retaken: ..." with its reason, which the suite's summary lists. A failure
// in a take the machine did not spoil fails the test at once; when even the
// last take was spoiled, the test skips.
void inTakes(int count, const std::function<void(std::string& tooBusy)>& take);

// How the skip of a test whose every take was spoiled begins, so that the
// suite's summary lists those apart from the skips of a missing part.
inline constexpr const char* kTooBusySkip = "the machine was too busy to tell";

}  // namespace toetsrap::testing
