// The program's command line, the reasons it cannot start, its exits on
// terminals without an alternate screen, and its clock while it is held,
// each through the real program in a tmux pane.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"
#include "support/scratch_directory.h"
#include "support/sound_server.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

using ProgramArguments = ProgramInTmux;

// The messages in their source text, whatever the caller's language.
constexpr const char* kEnglish = "LC_ALL=C.UTF-8 LANGUAGE= ";
using HeldProgram = ProgramInTmux;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An executable shell script in dir; the pane runs it in place of the program.
std::string writeScript(const std::filesystem::path& dir, const std::string& body) {
  const std::filesystem::path path = dir / "run.sh";
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path.string();
}

// A terminfo entry named name in dir/terminfo: xterm-256color without the
// capabilities listed (each as "cap=").
void compileTerminfo(const std::filesystem::path& dir, const std::string& name,
                     const std::string& dropPattern) {
  const std::string source = (dir / (name + ".src")).string();
  const std::string command = "infocmp -1 xterm-256color | grep -v -E '^\t(" + dropPattern +
                              ")=' | sed 's/^xterm-256color|[^,]*,/" + name + "|test entry,/' > '" +
                              source + "' && tic -o '" + (dir / "terminfo").string() + "' '" +
                              source + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool paneBlank(TmuxSession& s) {
  for (const std::string& row : s.rows())
    if (row.find_first_not_of(' ') != std::string::npos) return false;
  return true;
}

struct StartCase {
  const char* name;
  const char* prefix;  // shell words before the program: environment, env -u
  const char* args;
  const char* redirect;  // of standard output, if any
  int status;
  const char* stderrText;  // exactly
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ProgramStart : public ProgramInTmux, public ::testing::WithParamInterface<StartCase> {};

// Each way a start ends early: its status, its one line on standard error,
// nothing drawn, and the terminal's modes as they were.
TEST_P(ProgramStart, EndsWithItsStatusAndLineAndLeavesTheTerminalAlone) {
  const StartCase& c = GetParam();
  const ScratchDirectory& dir = scratch;
  compileTerminfo(dir.path(), "toetsrap-noclear", "clear");
  std::ofstream(dir.path() / "printer.src")
      << "toetsrap-printer|printing terminal,\n\thc, cols#80,\n";
  ASSERT_EQ(std::system(("tic -o '" + (dir.path() / "terminfo").string() + "' '" +
                         (dir.path() / "printer.src").string() + "'")
                            .c_str()),
            0);
  const std::string body = "cd '" + dir.path().string() + "'\nstty -g > stty.before\nTERMINFO='" +
                           (dir.path() / "terminfo").string() + "' " + c.prefix + " '" +
                           TOETSRAP_BINARY + "' " + c.args + " 2> stderr.txt " + c.redirect +
                           "\ns=$?\nstty -g > stty.after\nexit $s\n";
  TmuxSession s(writeScript(dir.path(), body), dir.path().string());
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), c.status);
  EXPECT_EQ(readFile(dir.path() / "stderr.txt"), c.stderrText);
  EXPECT_TRUE(paneBlank(s)) << s.row(1);
  EXPECT_TRUE(s.terminalRestored());
  EXPECT_EQ(readFile(dir.path() / "stty.after"), readFile(dir.path() / "stty.before"));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ProgramStart,
    ::testing::Values(
        StartCase{"StdoutNotATerminal", "", "", "> stdout.txt", 1,
                  "toetsrap: cannot start: standard input and output must be a terminal\n"},
        StartCase{"TermUnset", "env -u TERM", "", "", 1,
                  "toetsrap: cannot start: TERM is not set, so the terminal type is unknown\n"},
        StartCase{"TermEmpty", "TERM=", "", "", 1,
                  "toetsrap: cannot start: TERM is not set, so the terminal type is unknown\n"},
        StartCase{"TermUnknown", "TERM=no-such-terminal", "", "", 1,
                  "toetsrap: cannot start: terminal type 'no-such-terminal' is not known to "
                  "terminfo\n"},
        // The user's text comes back without its control characters.
        StartCase{"TermWithControlCharacters", "TERM=\"$(printf 'a\\033[2Jb')\"", "", "", 1,
                  "toetsrap: cannot start: terminal type 'a?[2Jb' is not known to terminfo\n"},
        StartCase{"TermDumb", "TERM=dumb", "", "", 1,
                  "toetsrap: cannot start: terminal type 'dumb' lacks the capability 'cup' "
                  "(moving the cursor)\n"},
        StartCase{"TerminalWithoutClear", "TERM=toetsrap-noclear", "", "", 1,
                  "toetsrap: cannot start: terminal type 'toetsrap-noclear' lacks the "
                  "capability 'clear' (clearing the screen)\n"},
        StartCase{"PrintingTerminal", "TERM=toetsrap-printer", "", "", 1,
                  "toetsrap: cannot start: terminal type 'toetsrap-printer' is a printing "
                  "terminal without a screen\n"},
        StartCase{"UnknownArgument", "", "--bogus", "", 2,
                  "toetsrap: unknown argument '--bogus' (try toetsrap --help)\n"},
        StartCase{"ArgumentAfterHelp", "", "--help --version", "", 2,
                  "toetsrap: unknown argument '--version' (try toetsrap --help)\n"},
        StartCase{"ArgumentAfterShortHelp", "", "-h -h", "", 2,
                  "toetsrap: unknown argument '-h' (try toetsrap --help)\n"}),
    [](const auto& test) { return std::string(test.param.name); });

struct LimitCase {
  const char* name;
  const char* limit;       // ulimit's option and value
  const char* stderrLine;  // a regular expression for standard error
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TightLimits : public ProgramInTmux, public ::testing::WithParamInterface<LimitCase> {};

// A limit too tight to start under gets the line that names it, status 1,
// nothing drawn and the terminal's modes as they were: never a crash, nor
// the wrong reason.
TEST_P(TightLimits, EndTheStartWithTheirOwnLineAndLeaveTheTerminalAlone) {
  const LimitCase& c = GetParam();
#if defined(TOETSRAP_ADDRESS_SANITIZER) || defined(TOETSRAP_THREAD_SANITIZER)
  if (std::string(c.limit).starts_with("-v"))
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any such limit";
#endif
  const ScratchDirectory& dir = scratch;
  // The dynamic loader alone needs more address space on newer releases: the
  // smallest limit under which the program answers --version at all (below
  // it the loader exits 127, or at the edge dies before main) leaves too
  // little for the run.
  const std::string loadable =
      "v=2000\nwhile [ $v -lt 65536 ]; do\n  sh -c 'ulimit -v $1; exec \"$0\" --version' '" +
      std::string(TOETSRAP_BINARY) +
      "' $v > /dev/null 2>&1\n  [ $? -le 1 ] && break\n  v=$((v + 100))\ndone\n";
  const std::string body = "cd '" + dir.path().string() + "'\n" + loadable + "L=\"" + c.limit +
                           "\"\nstty -g > stty.before\nsh -c 'ulimit $1; exec \"$0\"' '" +
                           TOETSRAP_BINARY +
                           "' \"$L\" 2> stderr.txt\ns=$?\nstty -g > stty.after\nexit $s\n";
  TmuxSession s(writeScript(dir.path(), body), dir.path().string());
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 1);
  EXPECT_THAT(readFile(dir.path() / "stderr.txt"), ::testing::MatchesRegex(c.stderrLine));
  EXPECT_TRUE(paneBlank(s)) << s.row(1);
  EXPECT_TRUE(s.terminalRestored());
  EXPECT_EQ(readFile(dir.path() / "stty.after"), readFile(dir.path() / "stty.before"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TightLimits,
    ::testing::Values(
        // Descriptors 0-2 and the signal pipe's two leave none for terminfo.
        LimitCase{"FiveFileDescriptors", "-n 5",
                  "toetsrap: cannot start: no file descriptor left to read terminfo: Too many "
                  "open files\n"},
        // Enough to start, but a pass over the best times could open nothing.
        LimitCase{"SixFileDescriptors", "-n 6",
                  "toetsrap: cannot start: the limit of 6 open files is too small to save the "
                  "best times \\([0-9]+ needed\\)\n"},
        LimitCase{"SevenFileDescriptors", "-n 7",
                  "toetsrap: cannot start: the limit of 7 open files is too small to save the "
                  "best times \\([0-9]+ needed\\)\n"},
        LimitCase{"JustEnoughAddressSpaceToLoad", "-v $v",
                  "toetsrap: cannot start: not enough memory\n"},
        // Under 28 KiB the locale's set-up alone overran the stack. (At 16 KiB
        // the dynamic loader itself fails now and then, before the program
        // runs at all, as it does for /bin/true.)
        LimitCase{"TwentyKilobytesOfStack", "-s 20",
                  "toetsrap: cannot start: the stack size limit of 20 KiB is too small "
                  "\\([0-9]+ KiB needed\\)\n"},
        LimitCase{"TwentyFourKilobytesOfStack", "-s 24",
                  "toetsrap: cannot start: the stack size limit of 24 KiB is too small "
                  "\\([0-9]+ KiB needed\\)\n"},
        LimitCase{"SixtyFourKilobytesOfStack", "-s 64",
                  "toetsrap: cannot start: the stack size limit of 64 KiB is too small "
                  "\\([0-9]+ KiB needed\\)\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// A caller may start the program with every signal blocked (the mask goes
// through exec): the refusal of a tiny stack is still worded in full.
TEST_F(ProgramArguments, ATinyStackIsRefusedInFullWithEverySignalBlocked) {
  const std::string err = (scratch.path() / "stderr.txt").string();
  // The sanitizers' settings go along: under the thread sanitizer its
  // suppressions name the raised signal the refusal is worded in.
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    const rlimit stack{20 * 1024, RLIM_INFINITY};
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (setrlimit(RLIMIT_STACK, &stack) != 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(99);
    char* const argv[] = {const_cast<char*>("toetsrap"), nullptr};
    execve(TOETSRAP_BINARY, argv, envp.data());
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(readFile(err), ::testing::MatchesRegex("toetsrap: cannot start: the stack size "
                                                     "limit of 20 KiB is too small "
                                                     "\\([0-9]+ KiB needed\\)\n"));
}

// The least limit of open files the program starts under is one at which a
// time is saved while the sound plays: the check counts what a pass over the
// best times opens (here through a link of the player's, directory by
// directory) beside what the program and its sound device hold.
TEST_F(ProgramArguments, AtTheLeastLimitOfOpenFilesItStartsUnderATimeIsSavedWhileItSounds) {
  const ScratchDirectory& dir = scratch;
  std::unique_ptr<SoundServer> server;
  std::string sound;  // the environment words that reach the server
  if (SoundServer::unavailableReason(ServerKind::pulseAudio).empty()) {
    server = std::make_unique<SoundServer>(ServerKind::pulseAudio);
    ASSERT_TRUE(server->running()) << server->logs();
    for (const std::string& word : server->environment()) sound += "'" + word + "' ";
  } else {
    std::cout << "  (" << SoundServer::unavailableReason(ServerKind::pulseAudio)
              << ": the limit is tried without sound)\n";
  }
  const std::filesystem::path table = dir.path() / "klas" / "TOETSRAP.HS";
  std::filesystem::create_directories(table.parent_path());
  std::filesystem::copy_file(
      std::filesystem::path(TOETSRAP_BINARY).parent_path() / "TOETSRAP.HS.starter", table);
  std::filesystem::create_symlink(table, dir.bestTimesFile());
  const auto runUnder = [&](long limit) {
    return std::make_unique<TmuxSession>(
        writeScript(dir.path(), "cd '" + dir.path().string() + "'\nexec env " + sound +
                                    "sh -c 'ulimit -n " + std::to_string(limit) +
                                    "; exec \"$0\"' '" + TOETSRAP_BINARY + "' 2> stderr.txt\n"),
        dir.path().string());
  };
  long least = 0;
  {
    const auto refused = runUnder(6);
    ASSERT_TRUE(refused->waitForExit());
    const std::string line = readFile(dir.path() / "stderr.txt");
    ASSERT_EQ(refused->exitStatus(), 1) << line;
    least = std::atol(line.substr(line.rfind('(') + 1).c_str());
    ASSERT_GT(least, 6) << line;
  }
  {
    const auto refused = runUnder(least - 1);
    ASSERT_TRUE(refused->waitForExit());
    EXPECT_EQ(refused->exitStatus(), 1) << readFile(dir.path() / "stderr.txt");
  }
  const auto session = runUnder(least);
  TmuxSession& s = *session;
  ASSERT_TRUE(s.startTypingTest()) << readFile(dir.path() / "stderr.txt");
  if (server) {
    // The clicks' stream is open: its connection to the server is there.
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
      std::error_code gone;
      for (const auto& fd :
           std::filesystem::directory_iterator("/proc/" + std::to_string(s.pid()) + "/fd", gone))
        connected = connected ||
                    std::filesystem::read_symlink(fd.path(), gone).string().starts_with("socket:");
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(connected) << "no stream to the sound server at the least limit";
  }
  const std::string letters = s.testLetters();
  ASSERT_FALSE(letters.empty());
  s.typeText(letters);
  ASSERT_TRUE(s.waitForText(" Voer uw naam in ")) << s.row(12);
  s.typeText("Grens");
  s.sendKeys({"Enter"});
  ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk "));
  EXPECT_NE(readFile(table).find("Grens          "), std::string::npos);
}

// --help and --version print to the terminal and nothing else: no mode
// changes, no screen switch, the text as it comes out through a pipe.
TEST_F(ProgramArguments, HelpAndVersionPrintTheirTextAndTouchNothingElse) {
  std::string help;
  for (const char* arg : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(arg);
    ScratchDirectory dir;
    FILE* pipe = popen((std::string(kEnglish) + "'" + TOETSRAP_BINARY + "' " + arg).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    // -h is --help.
    if (help.empty()) help = text;
    if (std::string(arg) == "-h") {
      EXPECT_EQ(text, help);
    }

    const std::string body = "cd '" + dir.path().string() + "'\nstty -g > stty.before\n'" +
                             TOETSRAP_BINARY + "' " + arg +
                             " 2> stderr.txt\ns=$?\nstty -g > stty.after\nexit $s\n";
    TmuxSession s(writeScript(dir.path(), body), dir.path().string(), {}, 80, 40);
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
    EXPECT_EQ(readFile(dir.path() / "stderr.txt"), "");
    EXPECT_TRUE(s.terminalRestored());
    EXPECT_EQ(readFile(dir.path() / "stty.after"), readFile(dir.path() / "stty.before"));
    std::string shown;
    for (const std::string& row : s.rows())
      shown += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    while (shown.size() > 1 && shown.ends_with("\n\n")) shown.pop_back();
    EXPECT_EQ(shown, text);
  }
}

TEST_F(ProgramArguments, HelpNamesTheKeysAndWhereTheBestTimesAre) {
  FILE* pipe = popen((std::string(kEnglish) + "'" + TOETSRAP_BINARY + "' --help").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  // Not installed, it names the starter table of its own build tree.
  const std::string starter =
      (std::filesystem::path(TOETSRAP_BINARY).parent_path() / "TOETSRAP.HS.starter").string();
  ASSERT_TRUE(std::filesystem::exists(starter));
  for (const std::string& needle :
       {std::string("TOETSRAP.HS in the current directory"), "cp " + starter + " TOETSRAP.HS\n",
        std::string("Esc"), std::string("9: quit"), std::string("Space")})
    EXPECT_NE(text.find(needle), std::string::npos) << needle << " in\n" << text;

  pipe = popen((std::string(kEnglish) + "'" + TOETSRAP_BINARY + "' --version").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  text.clear();
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  EXPECT_TRUE(text.starts_with("toetsrap ") && text.ends_with("\n") &&
              text.find_first_of("0123456789") == 9)
      << text;
  // One version: the project's, on --version's first line and in the manual page.
  const std::string project =
      readFile(std::filesystem::path(TOETSRAP_SOURCE_DIR) / "CMakeLists.txt");
  const std::size_t at = project.find("project(toetsrap VERSION ");
  ASSERT_NE(at, std::string::npos);
  const std::string version = project.substr(at + 25, project.find(' ', at + 25) - at - 25);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "toetsrap " + version + "\n");
  const std::string page =
      readFile(std::filesystem::path(TOETSRAP_BINARY).parent_path() / "toetsrap.6");
  EXPECT_TRUE(page.starts_with(".TH TOETSRAP 6 ") &&
              page.substr(0, page.find('\n')).find(" \"toetsrap " + version + "\" ") !=
                  std::string::npos)
      << page.substr(0, page.find('\n'));
}

// The program never makes a table: ended in a directory without one, it says
// on standard error how to start one, the command --help gives; with a
// table, or anything else under its name, nothing.
TEST_F(ProgramArguments, EndedWithoutATableItSaysHowToStartOne) {
  const std::string starter =
      (std::filesystem::path(TOETSRAP_BINARY).parent_path() / "TOETSRAP.HS.starter").string();
  for (const char* there : {"", "table", "dangling link"}) {
    SCOPED_TRACE(there);
    ScratchDirectory dir;
    if (std::string(there) == "table") std::filesystem::copy_file(starter, dir.bestTimesFile());
    if (std::string(there) == "dangling link")
      std::filesystem::create_symlink(dir.path() / "elsewhere", dir.bestTimesFile());
    const std::string body =
        "cd '" + dir.path().string() + "'\n'" + TOETSRAP_BINARY + "' 2> stderr.txt\n";
    TmuxSession s(writeScript(dir.path(), body), dir.path().string());
    ASSERT_TRUE(s.reachMenu());
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
    EXPECT_EQ(readFile(dir.path() / "stderr.txt"),
              *there != '\0' ? ""
                             : "toetsrap: no best-times table here; to start one: cp " + starter +
                                   " TOETSRAP.HS\n");
  }
}

struct PlainExit {
  const char* name;
  const char* term;  // a terminal type without smcup
  bool fromTest;     // Ctrl+C in a typing test, else 9 in the main menu
};

void PrintTo(const PlainExit& c, std::ostream* os) { *os << c.name; }

class PlainScreenExit : public ProgramInTmux, public ::testing::WithParamInterface<PlainExit> {};

// Without an alternate screen the program leaves a cleared screen in default
// colours with the cursor at the top left, where the next prompt lands.
TEST_P(PlainScreenExit, LeavesAClearedScreenAndTheCursorTopLeft) {
  const PlainExit& c = GetParam();
  const ScratchDirectory& dir = scratch;
  // With a table, no line after the end comes between the screen and the prompt.
  std::filesystem::copy_file(
      std::filesystem::path(TOETSRAP_BINARY).parent_path() / "TOETSRAP.HS.starter",
      dir.bestTimesFile());
  compileTerminfo(dir.path(), "toetsrap-nosmcup", "smcup|rmcup");
  const std::string body = "trap : INT\nTERMINFO='" + (dir.path() / "terminfo").string() +
                           "' TERM=" + c.term + " '" + TOETSRAP_BINARY +
                           "'\ns=$?\nprintf PROMPT\nexit $s\n";
  TmuxSession s(writeScript(dir.path(), body), dir.path().string());
  if (c.fromTest) {
    ASSERT_TRUE(s.startTypingTest());
    s.sendKeys({"C-c"});
  } else {
    bool inMenu = false;
    for (int attempt = 0; attempt < 25 && !inMenu; ++attempt) {
      s.sendKeys({"Space"});
      inMenu = s.waitForText("Einde programma", 200);
    }
    ASSERT_TRUE(inMenu);
    s.typeText("9");
  }
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), c.fromTest ? 130 : 0);
  const std::vector<std::string> rows = s.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "PROMPT");
  for (std::size_t r = 1; r < rows.size(); ++r)
    EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1 << rows[r];
  EXPECT_EQ(s.colorsAt(1, 1), std::make_pair(-1, -1));
  EXPECT_EQ(s.cursorPosition(), std::make_pair(1, 7));
  EXPECT_TRUE(s.terminalRestored());
}

INSTANTIATE_TEST_SUITE_P(
    NoAlternateScreen, PlainScreenExit,
    ::testing::Values(PlainExit{"LinuxConsoleFromTheMenu", "linux", false},
                      PlainExit{"LinuxConsoleCtrlCInATest", "linux", true},
                      PlainExit{"EntryWithoutSmcupFromTheMenu", "toetsrap-nosmcup", false},
                      PlainExit{"EntryWithoutSmcupCtrlCInATest", "toetsrap-nosmcup", true}),
    [](const auto& test) { return std::string(test.param.name); });

// The test clock in seconds, read off row 15 ("  0.07").
int clockSeconds(TmuxSession& s) {
  const std::string shown = cellsOf(s.row(15), 60, 6);
  return std::atoi(shown.substr(0, 3).c_str()) * 60 + std::atoi(shown.substr(4, 2).c_str());
}

// A window too small holds the test: the notice shows the sizes, the clock
// stands still, keys typed meanwhile count for nothing, and afterwards the
// screen is back and the test goes on.
TEST_F(HeldProgram, TooSmallWindowStopsTheClockAndDiscardsKeys) {
  const ScratchDirectory& dir = scratch;
  TmuxSession s(TOETSRAP_BINARY, dir.path().string());
  ASSERT_TRUE(s.startTypingTest());
  const std::string letters = s.testLetters();
  const std::vector<std::string> before = s.rows();
  const int clockBefore = clockSeconds(s);
  s.resize(60, 20);
  ASSERT_TRUE(s.waitForText("Venster te klein: 60 x 20"));
  EXPECT_TRUE(s.waitForText("minstens 80 x 25 nodig"));
  s.resize(79, 30);
  EXPECT_TRUE(s.waitForText("Venster te klein: 79 x 30"));
  // The right letters and a wrong one; neither may count.
  s.typeText(letters.substr(0, 4) + "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  s.resize(80, 25);
  ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
  EXPECT_LE(clockSeconds(s) - clockBefore, 1) << "the clock ran while held";
  EXPECT_EQ(cellsOf(s.row(15), 15, 12), "Fouten :   0");
  EXPECT_NE(s.colorsAt(5, 5), std::make_pair(15, 1)) << "a hidden key counted as a letter";
  std::vector<std::string> after = s.rows();
  for (std::size_t r = 0; r < after.size() && r < before.size(); ++r)
    if (r + 1 != 15 && r + 1 != 20) {
      EXPECT_EQ(after[r], before[r]) << "row " << r + 1;
    }
  // It goes on: the first letter counts now, and the clock runs again.
  s.typeText(letters.substr(0, 1));
  bool typed = false;
  for (int attempt = 0; attempt < 100 && !typed; ++attempt) {
    typed = s.colorsAt(5, 5) == std::make_pair(15, 1);
    if (!typed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(typed);
  const int clockAfter = clockSeconds(s);
  bool ticked = false;
  for (int attempt = 0; attempt < 150 && !ticked; ++attempt) {
    ticked = clockSeconds(s) > clockAfter;
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ticked);
}

// Time stopped by Ctrl+Z is not the program's either: stopped right after a
// clock second, the next second comes a whole period after fg, not at once.
TEST_F(HeldProgram, SuspendedTimeDoesNotCount) {
  const ScratchDirectory& dir = scratch;
  TmuxSession s(TOETSRAP_BINARY, dir.path().string());
  ASSERT_TRUE(s.startTypingTest());
  const int start = clockSeconds(s);
  int clockBefore = start;
  for (int attempt = 0; attempt < 1000 && clockBefore == start; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clockBefore = clockSeconds(s);
  }
  ASSERT_NE(clockBefore, start);
  s.sendKeys({"C-z"});
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopped = s.terminalRestored();
  }
  ASSERT_TRUE(stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto resumed = std::chrono::steady_clock::now();
  s.resumeFromSuspend();
  ASSERT_TRUE(s.waitForText("Gemiddeld aantal tekens"));
  int clockAfter = clockSeconds(s);
  while (clockAfter == clockBefore &&
         std::chrono::steady_clock::now() - resumed < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clockAfter = clockSeconds(s);
  }
  const double waitedS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
  EXPECT_EQ(clockAfter, clockBefore + 1);
  EXPECT_GT(waitedS, 0.3) << "the second that was running when stopped ended at once";
}

}  // namespace
}  // namespace toetsrap::testing
