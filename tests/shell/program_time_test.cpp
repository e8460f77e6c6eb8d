// Real time on the program's clock: exact both ways, also after months of run.
#include "shell/program_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace toetsrap {
namespace {

using std::chrono::nanoseconds;

TEST(ProgramTime, ATickIs65536PeriodsOfTheTimersInput) {
  EXPECT_EQ(kSubticksPerTick, 32);
  // 18.2065 ticks a second: a second shows 582 whole subticks, a day 1573040 ticks.
  EXPECT_EQ(toSubticks(std::chrono::seconds{1}), Subticks{582});
  EXPECT_EQ(std::chrono::floor<Ticks>(toSubticks(std::chrono::hours{24})), Ticks{1573040});
  EXPECT_DOUBLE_EQ(inSeconds(Ticks{18}), 18 / 18.20648193359375);
}

TEST(ProgramTime, TheFirstNanosecondThatShowsATimeShowsItAndTheOneBeforeDoesNot) {
  const Subticks hundredDays = toSubticks(std::chrono::hours{24 * 100});
  const Subticks times[] = {Subticks{1},
                            Subticks{31},
                            Subticks{32},
                            Subticks{582},
                            Subticks{298295},
                            hundredDays,
                            hundredDays + Subticks{7}};
  for (const Subticks time : times) {
    const nanoseconds first = toRealTime(time);
    EXPECT_EQ(toSubticks(first), time) << time.count();
    EXPECT_EQ(toSubticks(first - nanoseconds{1}), time - Subticks{1}) << time.count();
  }
}

}  // namespace
}  // namespace toetsrap
