#include "takes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace toetsrap::testing {

void inTakes(int count, const std::function<void(std::string& tooBusy)>& take) {
  for (int n = 1; n <= count; ++n) {
    std::string tooBusy;
    ::testing::TestPartResultArray results;
    {
      const ::testing::ScopedFakeTestPartResultReporter watch(&results);
      take(tooBusy);
    }
    std::vector<const ::testing::TestPartResult*> failures;
    for (int i = 0; i < results.size(); ++i) {
      if (results.GetTestPartResult(i).failed()) failures.push_back(&results.GetTestPartResult(i));
    }
    // What was heard right is right however busy the machine was; only a
    // fault heard while it was too busy is put down to the machine.
    if (failures.empty()) return;
    if (tooBusy.empty()) {
      for (const ::testing::TestPartResult* result : failures) {
        ADD_FAILURE_AT(result->file_name() ? result->file_name() : "?", result->line_number())
            << "take " << n << ": " << result->message();
      }
      return;
    }
    if (n == count) {
      GTEST_SKIP() << kTooBusySkip << " in " << count << " takes: " << tooBusy;
    }
    // Where the spoiled take failed, so that a fault that keeps coming back
    // with a busy machine shows in the summary.
    const ::testing::TestPartResult& first = *failures.front();
    std::cout
        << "Retaken: take " << n << " of " << count << ", " << kTooBusySkip << ": " << tooBusy
        << " (it failed at "
        << std::filesystem::path(first.file_name() ? first.file_name() : "?").filename().string()
        << ":" << first.line_number() << ")\n";
    ::testing::Test::RecordProperty("retake_" + std::to_string(n), tooBusy);
  }
}

}  // namespace toetsrap::testing
