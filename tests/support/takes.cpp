/*
 * Runs a check again and again with its gtest results caught in an array, so that each take is
 * judged by its own failures and its tooBusy text alone, and gathers what the spoiled takes said
 * as text.
 */
#include "takes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace toetsrap::testing {

void inTakes(int count, const std::function<void(std::string& tooBusy)>& take) {
  std::string earlier;
  for (int n = 1; n <= count; ++n) {
    std::string tooBusy;
    ::testing::TestPartResultArray results;
    {
      // The reporter's destructor puts the usual one back, so only the take itself is held back:
      // the failures and the skip issued below must reach the real test.
      const ::testing::ScopedFakeTestPartResultReporter holdBack(&results);
      take(tooBusy);
    }
    std::vector<const ::testing::TestPartResult*> failed;
    std::string failures;
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(i);
      if (!result.failed()) continue;
      // Points into results, which lives until the end of this take's turn of the loop.
      failed.push_back(&result);
      failures += std::string(result.message()) + "\n";
    }
    if (tooBusy.empty() && failed.empty()) {
      if (!earlier.empty()) std::cout << "passed in take " << n << ", after\n" << earlier;
      return;
    }
    if (n == count) {
      for (const ::testing::TestPartResult* result : failed) {
        ADD_FAILURE_AT(result->file_name() ? result->file_name() : "?", result->line_number())
            << result->message();
      }
      if (!failed.empty() && !earlier.empty()) {
        ADD_FAILURE() << "the last of " << count << " takes failed; the takes before it:\n"
                      << earlier;
      }
      // Failures outrank a busy machine: a last take with both is reported as failed, not skipped.
      if (failed.empty()) {
        GTEST_SKIP() << "the machine was too busy to tell in " << count << " takes: " << tooBusy;
      }
      return;
    }
    earlier += "take " + std::to_string(n) + ": " +
               (failed.empty() ? "the machine was too busy to tell: " + tooBusy + "\n" : failures);
  }
}

}  // namespace toetsrap::testing
