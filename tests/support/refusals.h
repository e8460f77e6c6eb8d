// The refusal every screen answers a key it does not accept with, checked
// the same way wherever a test counts them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "shell/machine.h"

namespace toetsrap::testing {

// Success when exactly `count` tones were recorded and each is the refusal:
// 200 Hz for 2 ticks, played as a refused key.
::testing::AssertionResult onlyRefusals(const std::vector<ScheduledTone>& tones, std::size_t count);

}  // namespace toetsrap::testing
