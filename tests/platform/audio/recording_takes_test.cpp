// The takes that the sound tests on real servers are made in: only a take
// that failed while the machine was too busy is made again, and said so; a
// fault in a take the machine did not spoil fails at once.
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
  std::string skipMessage;
  std::string printed;
};

// Three takes of which the first `busy` find the machine too busy (and are
// wrong when `spoiled`), and from the `wrong`th on each is wrong (0: none).
Outcome takesWith(int busy, bool spoiled, int wrong) {
  Outcome outcome;
  ::testing::TestPartResultArray results;
  ::testing::internal::CaptureStdout();
  {
    const ::testing::ScopedFakeTestPartResultReporter watch(&results);
    inTakes(3, [&](std::string& tooBusy) {
      ++outcome.takes;
      const bool isBusy = outcome.takes <= busy;
      if (isBusy) tooBusy = "held up";
      EXPECT_FALSE(isBusy && spoiled) << "spoiled in take " << outcome.takes;
      EXPECT_TRUE(wrong == 0 || outcome.takes < wrong) << "wrong in take " << outcome.takes;
    });
  }
  outcome.printed = ::testing::internal::GetCapturedStdout();
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (r.failed()) outcome.failures.push_back(r.message());
    if (r.skipped()) {
      outcome.skipped = true;
      outcome.skipMessage = r.message();
    }
  }
  return outcome;
}

TEST(RecordingTakes, OnlyASpoiledTakeIsMadeAgainAndAFaultFailsAtOnce) {
  struct Case {
    const char* name;
    int busy;
    bool spoiled;
    int wrong;
    int takes;
    bool fails, skips;
    int retakesPrinted;
  } const cases[] = {
      {"passes at once", 0, false, 0, 1, false, false, 0},
      {"wrong in the first take", 0, false, 1, 1, true, false, 0},
      {"busy but right: judged all the same", 3, false, 0, 1, false, false, 0},
      {"spoiled once, then judged", 1, true, 0, 2, false, false, 1},
      {"spoiled, then wrong", 2, true, 3, 3, true, false, 2},
      {"spoiled in every take", 3, true, 0, 3, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = takesWith(c.busy, c.spoiled, c.wrong);
    EXPECT_EQ(o.takes, c.takes);
    EXPECT_EQ(!o.failures.empty(), c.fails);
    EXPECT_EQ(o.skipped, c.skips);
    // The summary tells these skips from those of a missing part by it.
    if (c.skips) {
      EXPECT_TRUE(o.skipMessage.starts_with(testing::kTooBusySkip)) << o.skipMessage;
    }
    int printed = 0;
    for (std::size_t at = o.printed.find("Retaken: "); at != std::string::npos;
         at = o.printed.find("Retaken: ", at + 1)) {
      ++printed;
      EXPECT_NE(o.printed.find("held up", at), std::string::npos) << "no reason given";
      EXPECT_NE(o.printed.find("(it failed at recording_takes_test.cpp:", at), std::string::npos)
          << "not where the take failed";
    }
    EXPECT_EQ(printed, c.retakesPrinted);
    if (c.fails) {
      EXPECT_NE(o.failures.front().find("wrong in take"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace toetsrap
