#include "takes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace toetsrap::testing {

void inTakes(int count, const std::function<void(std::string& tooBusy)>& take) {
  for (int n = 1; n <= count; ++n) {
    std::string tooBusy;
    ::testing::TestPartResultArray results;
    {
      const ::testing::ScopedFakeTestPartResultReporter watch(&results);
      take(tooBusy);
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(i);
      if (!result.failed()) continue;
      failed = true;
      ADD_FAILURE_AT(result.file_name() ? result.file_name() : "?", result.line_number())
          << "take " << n << ": " << result.message();
    }
    if (failed || tooBusy.empty()) return;
    if (n == count) {
      GTEST_SKIP() << "the machine was too busy to tell in " << count << " takes: " << tooBusy;
    }
    std::cout << "Retaken: take " << n << " of " << count
              << ", the machine was too busy to tell: " << tooBusy << "\n";
    ::testing::Test::RecordProperty("retake_" + std::to_string(n), tooBusy);
  }
}

}  // namespace toetsrap::testing
