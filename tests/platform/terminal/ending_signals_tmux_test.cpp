// Every signal whose default action ends a process, sent to the real program
// in tmux during a typing test: it is ignored and the test goes on, or the
// program ends with the signal's usual status and leaves the terminal's modes
// and screen as they were before it started.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"
#include "support/scratch_directory.h"
#include "support/sound_server.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Ending {
  ignored,  // the test goes on
  stops,    // the program ends as on Ctrl+C
  crashes,  // the handler restores the terminal and the signal's own action ends the process
};

struct EndingCase {
  int signo;
  Ending ending;
};

std::string nameOf(int signo) {
  if (signo >= SIGRTMIN && signo <= SIGRTMAX) return "RTMIN" + std::to_string(signo - SIGRTMIN);
  return sigabbrev_np(signo);
}

std::vector<EndingCase> endingCases() {
  using enum Ending;
  std::vector<EndingCase> cases = {{SIGPIPE, ignored}, {SIGXFSZ, ignored}, {SIGINT, stops},
                                   {SIGTERM, stops},   {SIGHUP, stops},    {SIGUSR1, stops},
                                   {SIGUSR2, stops},   {SIGALRM, stops},   {SIGXCPU, stops},
                                   {SIGVTALRM, stops}, {SIGPROF, stops},   {SIGIO, stops},
                                   {SIGPWR, stops},    {SIGSTKFLT, stops}, {SIGQUIT, crashes},
                                   {SIGSYS, crashes},  {SIGTRAP, crashes}};
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) cases.push_back({signo, stops});
  return cases;
}

class EndingSignals : public ProgramInTmux, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingSignals, AreIgnoredOrEndTheProgramWithTheTerminalAsBefore) {
  const EndingCase& c = GetParam();
  const std::filesystem::path dir = scratch.path();
  // No core files: the tmux server, and so the program, inherit the limit.
  const rlimit noCore{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  // With a table, no line after the end comes below the shell's.
  std::filesystem::copy_file(
      std::filesystem::path(programBinary()).parent_path() / "TOETSRAP.HS.starter",
      scratch.bestTimesFile());
  // The shell leaves a line on the screen and notes the terminal's modes; the
  // program starts once the test has seen that screen.
  const std::filesystem::path script = dir / "run.sh";
  std::ofstream(script) << "#!/bin/sh\ncd '" << dir.string()
                        << "'\nstty -a > modes.before\ntty > tty.txt\necho voor het programma\n"
                           "while [ ! -e go ]; do sleep 0.01; done\nexec '"
                        << programBinary() << "'\n";
  chmod(script.c_str(), 0755);
  TmuxSession s(script.string(), dir.string());
  ASSERT_TRUE(s.waitForText("voor het programma"));
  const std::vector<std::string> screenBefore = s.rows();
  const std::pair<int, int> cursorBefore = s.cursorPosition();
  std::ofstream(dir / "go") << "\n";
  // Keys typed before the program takes the terminal would be echoed on it.
  for (int i = 0; i < 200 && s.row(1) == screenBefore[0]; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(s.startTypingTest());

  s.signal(c.signo);
  if (c.ending == Ending::ignored) {
    EXPECT_FALSE(s.waitForExit(500));
    EXPECT_TRUE(s.waitForText("Gemiddeld aantal tekens", 10));
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitForText(kMenuText));
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
  } else {
    ASSERT_TRUE(s.waitForExit(1500));
    EXPECT_EQ(s.exitStatus(), 128 + c.signo);
  }
  EXPECT_TRUE(s.terminalRestored());
  std::string tty = readFile(dir / "tty.txt");
  tty.resize(tty.find('\n'));
  const std::string modesAfter = (dir / "modes.after").string();
  ASSERT_EQ(std::system(("stty -F '" + tty + "' -a > '" + modesAfter + "'").c_str()), 0);
  EXPECT_EQ(readFile(modesAfter), readFile(dir / "modes.before"));
  std::vector<std::string> screenAfter = s.rows();
  std::pair<int, int> cursorAfter = s.cursorPosition();
  if (c.ending == Ending::crashes) {
    // The pane's shell reports the death by the signal on the next line, as a
    // user's shell does.
    ASSERT_GT(screenAfter.size(), 2u);
    EXPECT_NE(screenAfter[1].find(strsignal(c.signo)), std::string::npos) << screenAfter[1];
    screenAfter.erase(screenAfter.begin() + 1);
    screenAfter.push_back("");
    --cursorAfter.first;
  }
  EXPECT_EQ(screenAfter, screenBefore);
  EXPECT_EQ(cursorAfter, cursorBefore);
}

void PrintTo(const EndingCase& c, std::ostream* os) { *os << nameOf(c.signo); }

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals, ::testing::ValuesIn(endingCases()),
                         [](const auto& test) { return nameOf(test.param.signo); });

// The signals blocked by a thread of process pid, from /proc.
std::uint64_t blockedSignals(int pid, const std::string& task) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + task + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

using ProgramThreads = ProgramInTmux;

// A signal meant for the program lands on its own thread, never on the tone
// device's, which blocks every one the program thread takes.
TEST_F(ProgramThreads, BlockEverySignalTheProgramThreadTakes) {
  if (const std::string why = SoundServer::unavailableReason(ServerKind::pulseAudio);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  SoundServer server;
  ASSERT_TRUE(server.running());
  auto session = start(server.environment());
  TmuxSession& s = *session;
  ASSERT_TRUE(s.reachMenu());
  s.typeText("x");  // a refused key's tone: the device is open by now
  const int pid = s.pid();
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  auto nameOfTask = [&](const std::string& task) {
    std::string name;
    std::getline(std::ifstream(tasks + task + "/comm"), name);
    return name;
  };
  const std::string mainName = nameOfTask(std::to_string(pid));
  std::vector<std::string> others;
  for (int attempt = 0; attempt < 100 && others.empty(); ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
      const std::string task = entry.path().filename();
      if (task == std::to_string(pid)) continue;
#if defined(TOETSRAP_THREAD_SANITIZER)
      // The thread sanitizer's own thread, unnamed, is none of the program's.
      if (nameOfTask(task) == mainName) continue;
#endif
      others.push_back(task);
    }
    if (others.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(others.empty()) << "the program started no thread";
  // The signals of a fault (SIGTRAP, SIGSYS among those here) stay open, so
  // that the thread that faults restores the terminal.
  std::vector<int> taken = {SIGWINCH, SIGTSTP, SIGCONT};
  for (const EndingCase& c : endingCases())
    if (c.ending != Ending::ignored && c.signo != SIGTRAP && c.signo != SIGSYS)
      taken.push_back(c.signo);
  EXPECT_EQ(blockedSignals(pid, std::to_string(pid)), 0u);
  for (const std::string& task : others) {
    const std::uint64_t blocked = blockedSignals(pid, task);
    for (const int signo : taken)
      EXPECT_NE(blocked & (std::uint64_t{1} << (signo - 1)), 0u)
          << "thread " << task << " takes " << nameOf(signo);
  }
}

}  // namespace
}  // namespace toetsrap::testing
