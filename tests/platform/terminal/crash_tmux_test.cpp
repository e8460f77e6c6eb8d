// A crash of the real program in tmux leaves the terminal as it was before the
// start (normal screen, cursor shown, echo and line mode back) and ends with
// the signal's usual status: the crash signals sent to the process, and an
// uncaught exception, std::terminate and a stack overflow brought about
// inside its key wait, and a stack overflow on the tone device's thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

struct CrashCase {
  const char* name;
  int signo;        // sent to the process, or the one the way out ends with
  const char* how;  // nullptr: the signal is sent; else the shim's WAIT_FAULT
  // Where the shim's fault comes: the program thread's key wait (nullptr),
  // or the next wait of the thread so named (on a sound device of its own).
  const char* thread = nullptr;
};

std::ostream& operator<<(std::ostream& os, const CrashCase& c) { return os << c.name; }

class Crashes : public ProgramInTmux, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(Crashes, RestoreTheTerminalAndEndWithTheSignalsStatus) {
  const CrashCase& c = GetParam();
  const std::string trigger = (scratch.path() / "fault-now").string();
  // The sanitizers' own handlers must not stand in for the program's.
  const std::string asanOptions =
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:"
      "verify_asan_link_order=0";
  // Made whole at once: GCC 16 sees past the end of a vector grown by push_back.
  std::vector<std::string> env = {asanOptions};
  if (c.how != nullptr) {
#ifdef TOETSRAP_WAIT_FAULT_SHIM
    env = {asanOptions, "LD_PRELOAD=" TOETSRAP_WAIT_FAULT_SHIM, "WAIT_FAULT=" + std::string(c.how),
           "WAIT_FAULT_TRIGGER=" + trigger};
    if (c.thread != nullptr) {
      const std::string config = (scratch.path() / "asound.conf").string();
      std::ofstream(config) << "pcm.!default { type null }\n";
      env.push_back("WAIT_FAULT_THREAD=" + std::string(c.thread));
      env.push_back("ALSA_CONFIG_PATH=" + config);
    }
#else
    GTEST_SKIP() << "the preloaded shim is not built";
#endif
  }
  // No core files: the tmux server, and so the program, inherit the limit.
  const rlimit noCore{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);

  auto session = start(env);
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  if (c.how == nullptr) {
    s.signal(c.signo);
  } else {
    std::ofstream(trigger) << "\n";
    s.typeText("x");  // the menu refuses it and waits for the next key
  }
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 128 + c.signo);
  EXPECT_TRUE(s.terminalRestored());
}

INSTANTIATE_TEST_SUITE_P(WaysOut, Crashes,
                         ::testing::Values(CrashCase{"Sigsegv", SIGSEGV, nullptr},
                                           CrashCase{"Sigabrt", SIGABRT, nullptr},
                                           CrashCase{"Sigbus", SIGBUS, nullptr},
                                           CrashCase{"Sigfpe", SIGFPE, nullptr},
                                           CrashCase{"UncaughtException", SIGABRT, "throw"},
                                           CrashCase{"StdTerminate", SIGABRT, "terminate"},
                                           CrashCase{"StackOverflow", SIGSEGV, "overflow"},
                                           CrashCase{"StackOverflowOnTheToneThread", SIGSEGV,
                                                     "overflow", "toetsrap-audio"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace toetsrap::testing
