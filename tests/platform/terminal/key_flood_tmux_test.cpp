// A flood of keys pasted into a running typing test through tmux: the real
// program's memory stays flat, and once the flood has stopped Esc and
// Ctrl+C answer within a second.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

// The flood: digits, which the typing test counts as wrong keys, one tone each.
constexpr std::size_t kFloodBytes = 2500000;
// Within a second, with room for the polling and a loaded machine.
constexpr int kAnswersWithinMs = 1500;
// What the program may grow by at its peak: far below the flood's own size.
constexpr long kMostGrowthKb = 4096;

// A number from /proc/PID/FILE on the line that starts with field; -1 if none.
long procField(int pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

long peakKb(int pid) { return procField(pid, "status", "VmHWM:"); }
long bytesRead(int pid) { return procField(pid, "io", "rchar:"); }

struct FloodCase {
  const char* name;
  const char* key;  // sent once the flood is over
};

std::ostream& operator<<(std::ostream& os, const FloodCase& c) { return os << c.name; }

class KeyFlood : public ProgramInTmux, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(KeyFlood, LeavesMemoryFlatAndTheProgramInCharge) {
  const FloodCase& c = GetParam();
  const std::string flood = (scratch.path() / "flood").string();
  std::ofstream(flood, std::ios::binary) << std::string(kFloodBytes, '7');
  std::vector<std::string> env;
#ifdef TOETSRAP_ADDRESS_SANITIZER
  // Memory the sanitizer keeps back after it is freed would count as growth.
  const char* options = std::getenv("ASAN_OPTIONS");
  env.push_back("ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") +
                ":quarantine_size_mb=0");
#endif
  auto session = start(env);
  TmuxSession& s = *session;
  ASSERT_TRUE(s.startTypingTest());
  const int pid = s.pid();
  ASSERT_GT(pid, 0);
  const long peakBefore = peakKb(pid), readBefore = bytesRead(pid);
  ASSERT_GT(peakBefore, 0);
  ASSERT_GE(readBefore, 0);

  s.pasteFile(flood);
  // The flood is over once the program has read all of it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (bytesRead(pid) - readBefore < static_cast<long>(kFloodBytes) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(bytesRead(pid) - readBefore, static_cast<long>(kFloodBytes));
  EXPECT_LT(peakKb(pid) - peakBefore, kMostGrowthKb);

  s.sendKeys({c.key});
  if (std::string(c.key) == "C-c") {
    ASSERT_TRUE(s.waitForExit(kAnswersWithinMs));
    EXPECT_EQ(s.exitStatus(), 128 + SIGINT);
    EXPECT_TRUE(s.terminalRestored());
  } else {
    EXPECT_TRUE(s.waitForText(kMenuText, kAnswersWithinMs));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFlood,
                         ::testing::Values(FloodCase{"EscLeavesTheTest", "Escape"},
                                           FloodCase{"CtrlCEndsTheProgram", "C-c"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace toetsrap::testing
