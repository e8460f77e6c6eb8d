// Sound on a shared machine: a recording that the scheduler spoiled says
// nothing of the player, so such a check is made in takes.
#pragma once

#include <functional>
#include <string>

namespace toetsrap::testing {

// Runs `take` up to `count` times, until one passes. A take sets `tooBusy`
// when the machine was too busy for it to judge. What a take reports is held
// back while takes remain (and printed when a later one passes); the last
// take's failures are reported with the earlier ones beside them, and the
// test skips when even the last take could not judge. A fault of the
// player's shows in every take; a hiccup of the machine's seldom twice.
void inTakes(int count, const std::function<void(std::string& tooBusy)>& take);

}  // namespace toetsrap::testing
