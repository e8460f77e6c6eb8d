// Entry point: run the trainer on the terminal it was started in.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "besttimes/record/best_time_record.h"
#include "platform/terminal/start_limits.h"
#include "platform/terminal/terminal_machine.h"
#include "platform/terminal/terminfo_loader.h"

namespace {

constexpr const char* kUsage =
    "toetsrap " TOETSRAP_VERSION
    ", a typing-speed trainer with Dutch words for the terminal\n"
    "\n"
    "usage: toetsrap [-h | --help | --version]\n"
    "\n"
    "Without arguments it starts in the terminal, which must be at least 80 x 25.\n"
    "A test shows 60 words of five letters: type them as fast as you can.\n"
    "\n"
    "keys:\n"
    "  title screen    Space: on to the menu, Esc: quit\n"
    "  main menu       1: start a test, 2: instructions, 9: quit\n"
    "  instructions    Esc: back to the menu\n"
    "  typing test     the letters shown, Esc: abandon the test\n"
    "  name entry      letters, Left, Right, Home, End, Backspace, Delete, Insert,\n"
    "                  Enter: accept, Esc: leave without saving\n"
    "  best times      Space or Esc: back to the menu\n"
    "  anywhere        Ctrl+Z: suspend, Ctrl+C: end\n"
    "\n"
    "The best times are kept in TOETSRAP.HS in the current directory; the program\n"
    "never creates that file. To start a table, copy the starter table there:\n";

// The starter table of this program: beside it in the build tree it was built
// in, else under the prefix it is installed in (also one moved as a whole).
std::string starterTable() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n > 0 && n < static_cast<ssize_t>(sizeof exe)) {
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const std::string& table : {dir + "/TOETSRAP.HS.starter",
                                     dir.substr(0, dir.rfind('/')) + "/share/toetsrap/TOETSRAP.HS"})
      if (access(table.c_str(), R_OK) == 0) return table;
  }
  return TOETSRAP_STARTER_FILE;
}

// Writes text to stdout; false when it could not be written whole.
bool print(const char* text) { return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0; }

// An argument shown back in printable ASCII only, so it cannot drive the terminal.
std::string printable(std::string_view text) {
  std::string out;
  for (const char ch : text.substr(0, 64)) out += ch >= ' ' && ch <= '~' ? ch : '?';
  return out;
}

// Says why a stack too small for a run refuses it. Runs on a stack of its own:
// the one the limit leaves may not hold the locale's set-up or the message.
void refuseTheStack(void* room) {
  const auto& stack = *static_cast<const toetsrap::StackRoom*>(room);
  toetsrap::StartFailureDetail detail;
  detail.stackLimitKib = stack.limitBytes / 1024;
  detail.stackNeededKib = (stack.usedBytes + toetsrap::kRunStackBytes + 1023) / 1024;
  const std::string line =
      toetsrap::startFailureMessage(toetsrap::StartFailure::stackTooSmall, detail) + "\n";
  std::fputs(line.c_str(), stderr);
}

// Everything after the stack's check, in a frame of its own: main's must be
// small enough for the check to run in.
[[gnu::noinline]] int start(int argc, char** argv) {
  // First: under a memory limit too tight for a run, even a failed allocation
  // could not be reported.
  if (!toetsrap::runMemoryAvailable()) {
    std::fputs("toetsrap: cannot start: not enough memory\n", stderr);
    return 1;
  }
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    if (argc == 2 && (help || arg == "--version")) {
      const std::string text = help ? kUsage + ("  cp " + starterTable() + " TOETSRAP.HS\n")
                                    : "toetsrap " TOETSRAP_VERSION "\n";
      if (print(text.c_str())) return 0;
      std::perror("toetsrap: cannot write to standard output");
      return 1;
    }
    const char* unknown = argc == 2 || (!help && arg != "--version") ? argv[1] : argv[2];
    std::fprintf(stderr, "toetsrap: unknown argument '%s' (try toetsrap --help)\n",
                 printable(unknown).c_str());
    return 2;
  }
  // Only the character type matters (UTF-8 or not, glyph widths); loading the
  // other categories costs a file each at start-up.
  std::setlocale(LC_CTYPE, "");
  int status = 0;
  {
    toetsrap::TerminalMachine machine;
    if (!machine.ready()) {
      std::fprintf(stderr, "%s\n", machine.failureMessage().c_str());
      return 1;
    }
    status = toetsrap::runToetsrap(machine);
  }
  // The terminal is the shell's again. The program never makes a table, and
  // without one every test ended on the error screen: when the player leaves
  // (not when a signal ends it), say how to start one.
  if (struct stat entry = {};
      status == 0 && lstat(toetsrap::kBestTimesFileName, &entry) != 0 && errno == ENOENT)
    std::fprintf(stderr, "toetsrap: no best-times table here; to start one: cp %s %s\n",
                 starterTable().c_str(), toetsrap::kBestTimesFileName);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before anything that takes stack: a stack limit too small for a run.
  if (toetsrap::StackRoom stack = toetsrap::mainThreadStackRoom();
      !toetsrap::runStackAvailable(stack)) {
    if (!toetsrap::runOnStackOfItsOwn(refuseTheStack, &stack)) {
      constexpr char kLine[] = "toetsrap: cannot start: the stack size limit is too small\n";
      (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
    return 1;
  }
  return start(argc, argv);
}
