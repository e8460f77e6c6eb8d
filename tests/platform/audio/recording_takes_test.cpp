// The takes that the sound tests on real servers are made in: a hiccup of
// the machine's is forgiven, a fault in every take is not.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/takes.h"

namespace toetsrap {
namespace {

using testing::inTakes;

struct Outcome {
  int takes = 0;
  std::vector<std::string> failures;
  bool skipped = false;
};

// Three takes of which the first `wrong` fail and the first `busy` cannot tell.
Outcome takesWith(int wrong, int busy) {
  Outcome outcome;
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter watch(&results);
    inTakes(3, [&](std::string& tooBusy) {
      ++outcome.takes;
      if (outcome.takes <= busy) tooBusy = "held up";
      EXPECT_GT(outcome.takes, wrong) << "wrong in take " << outcome.takes;
    });
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (r.failed()) outcome.failures.push_back(r.message());
    if (r.skipped()) outcome.skipped = true;
  }
  return outcome;
}

bool mentions(const std::vector<std::string>& failures, const std::string& text) {
  for (const std::string& f : failures) {
    if (f.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(RecordingTakes, AFaultInEveryTakeFailsAndAHiccupIsForgiven) {
  const Outcome always = takesWith(3, 0);
  EXPECT_EQ(always.takes, 3);
  EXPECT_TRUE(mentions(always.failures, "wrong in take 3"));
  EXPECT_TRUE(mentions(always.failures, "wrong in take 1")) << "earlier takes not shown";
  EXPECT_FALSE(always.skipped);

  const Outcome once = takesWith(1, 0);
  EXPECT_EQ(once.takes, 2);
  EXPECT_TRUE(once.failures.empty());

  const Outcome first = takesWith(0, 0);
  EXPECT_EQ(first.takes, 1) << "a take that passed was made again";
  EXPECT_TRUE(first.failures.empty());
}

TEST(RecordingTakes, ABusyMachineInEveryTakeSkipsAndOtherwiseIsMadeAgain) {
  const Outcome busy = takesWith(0, 3);
  EXPECT_EQ(busy.takes, 3);
  EXPECT_TRUE(busy.skipped);
  EXPECT_TRUE(busy.failures.empty());

  const Outcome busyThenWrong = takesWith(3, 2);
  EXPECT_FALSE(busyThenWrong.skipped);
  EXPECT_TRUE(mentions(busyThenWrong.failures, "wrong in take 3"));
}

}  // namespace
}  // namespace toetsrap
